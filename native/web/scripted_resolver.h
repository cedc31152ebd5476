// A resolver whose answers a test scripts per name: successive lookups get
// successive answers, the last one repeating; names without a script go to
// the fallback. It counts the lookups of every name.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "web/url_guard.h"

namespace qv::web {

class ScriptedResolver final : public Resolver {
 public:
  // An answer: addresses, or the error description of a failed lookup.
  using Answer = std::variant<std::vector<IpAddress>, std::string>;

  explicit ScriptedResolver(std::shared_ptr<Resolver> fallback) : fallback_(std::move(fallback)) {}
  core::Result<std::vector<IpAddress>> resolve(const std::string& host, std::uint16_t port) override;

  // Replaces the script of `name` (lower case) and resets its count.
  void script(const std::string& name, std::vector<Answer> answers);
  std::size_t lookups(const std::string& name) const;

 private:
  struct Entry {
    std::vector<Answer> answers;
    std::size_t count = 0;
  };
  std::shared_ptr<Resolver> fallback_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::size_t> unscripted_;
};

}  // namespace qv::web
