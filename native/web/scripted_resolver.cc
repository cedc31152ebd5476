#include "web/scripted_resolver.h"

#include "core/curl_headers.h"

namespace qv::web {

core::Result<std::vector<IpAddress>> ScriptedResolver::resolve(const std::string& host, std::uint16_t port) {
  const std::string name = core::ascii_lower(host);
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(name);
    if (it != entries_.end() && !it->second.answers.empty()) {
      Entry& e = it->second;
      const Answer& a = e.answers[std::min(e.count, e.answers.size() - 1)];
      ++e.count;
      if (const auto* text = std::get_if<std::string>(&a)) return core::err(*text);
      return std::get<std::vector<IpAddress>>(a);
    }
    ++unscripted_[name];
  }
  return fallback_->resolve(host, port);
}

void ScriptedResolver::script(const std::string& name, std::vector<Answer> answers) {
  std::lock_guard lock(mu_);
  entries_[core::ascii_lower(name)] = Entry{std::move(answers), 0};
}

std::size_t ScriptedResolver::lookups(const std::string& name) const {
  std::lock_guard lock(mu_);
  const std::string n = core::ascii_lower(name);
  if (auto it = entries_.find(n); it != entries_.end()) return it->second.count;
  if (auto it = unscripted_.find(n); it != unscripted_.end()) return it->second;
  return 0;
}

}  // namespace qv::web
