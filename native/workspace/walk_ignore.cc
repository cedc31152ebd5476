#include "workspace/walk_ignore.h"

#include <fcntl.h>
#include <unistd.h>

namespace qv::workspace {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::optional<std::string> slurp_fd(int fd) {
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view contents) {
  IgnoreRules rules;
  std::size_t i = 0;
  while (i < contents.size()) {
    std::size_t j = contents.find('\n', i);
    if (j == std::string_view::npos) j = contents.size();
    std::string_view line = contents.substr(i, j - i);
    i = j + 1;
    if (line.starts_with("#")) continue;
    if (!line.ends_with("\\ ")) {
      while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
    }
    if (line.empty()) continue;
    bool whitelist = false, anchored = false, dir_only = false;
    if (line.starts_with("\\!") || line.starts_with("\\#")) {
      line.remove_prefix(1);
      anchored = line.starts_with("/");
    } else {
      if (line.starts_with("!")) {
        whitelist = true;
        line.remove_prefix(1);
      }
      if (line.starts_with("/")) {
        line.remove_prefix(1);
        anchored = true;
      }
    }
    if (line.ends_with("/")) {
      dir_only = true;
      line.remove_suffix(1);
    }
    std::string actual(line);
    if (!anchored && actual.find('/') == std::string::npos && !actual.starts_with("**/") && actual != "**")
      actual = "**/" + actual;
    if (actual.ends_with("/**")) actual += "/*";
    auto glob = GlobMatcher::compile(actual, GlobOptions{true, true});
    if (!glob) continue;
    rules.rules_.push_back(Rule{std::move(glob).value(), whitelist, dir_only});
  }
  return rules;
}

std::optional<IgnoreRules> IgnoreRules::read_file(const std::string& path) {
  auto text = slurp_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!text) return std::nullopt;
  return parse(*text);
}

std::optional<IgnoreRules> IgnoreRules::read_file_at(int dir_fd, const char* name) {
  auto text = slurp_fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
  if (!text) return std::nullopt;
  return parse(*text);
}

IgnoreVerdict IgnoreRules::match(std::string_view rel, std::string_view name, bool is_dir) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    bool hit = it->glob.needs_only_name() ? it->glob.matches_name(name) : it->glob.matches(rel);
    if (hit) return it->whitelist ? IgnoreVerdict::Whitelist : IgnoreVerdict::Ignore;
  }
  return IgnoreVerdict::None;
}

}  // namespace qv::workspace
