// The last lines a started browser wrote to its standard error, kept so that
// a browser that ends before it is usable can be reported with its own words.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/process_fd.h"

namespace qv::browser {

class StderrTail {
 public:
  static constexpr std::size_t kLines = 16;
  static constexpr std::size_t kLineBytes = 400;

  // Reads `fd` to its end on a thread of its own. The pipe stays open as
  // long as any process of the browser's tree holds it, so the thread may
  // outlive the launch; it only ever holds the tail.
  static std::shared_ptr<StderrTail> drain(core::UniqueFd fd);

  void add(std::string line);
  void finish();
  // Waits at most `limit` for the end of the stream.
  void wait_finished(std::chrono::milliseconds limit);
  // The last `n` non-empty lines, oldest first, each without Chromium's log
  // prefix ("[pid:tid:time:LEVEL:file:line] ").
  std::vector<std::string> last(std::size_t n) const;

 private:
  mutable std::mutex mu_;
  std::condition_variable done_cv_;
  std::deque<std::string> lines_;
  bool done_ = false;
};

// "[12:34:1216/192642.147436:ERROR:env.cc:253] text" -> "text"; other lines
// unchanged.
std::string strip_chromium_log_prefix(std::string line);

}  // namespace qv::browser
