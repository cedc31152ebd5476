// The console and network logs of a browser session: bounded rings of text
// lines, masked once when stored, with the readers of the log commands and of
// the action results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "browser/browser_args.h"

namespace qv::browser {

inline constexpr std::size_t kLogCapacity = 200;
// Lines an action result carries per log at most.
inline constexpr std::size_t kActionLogLines = 20;
inline constexpr std::uint64_t kDefaultEventsLimit = 100;

class LogRing {
 public:
  // Appends `line` as given; the oldest line goes at capacity.
  void push(std::string line);
  // The lines pushed after `mark` (given the count of lines ever pushed,
  // `total`) that are still held, the newest kActionLogLines, oldest first.
  std::vector<std::string> entries_since(std::uint64_t total, std::uint64_t mark) const;
  // The filtered read of the log commands: lines containing the pattern
  // (full Unicode lower case on both sides), the newest `limit`, oldest first;
  // `clear` empties the ring after reading.
  std::vector<std::string> read(const EventsArgs& args);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

// The text with the values of secret-looking query keys, bearer tokens and
// "sk-" keys replaced by "[REDACTED]".
std::string redact_secrets(std::string_view text);

// Full Unicode lower case (ICU's root locale); ill-formed bytes become U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace qv::browser
