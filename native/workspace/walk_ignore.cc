#include "workspace/walk_ignore.h"

#include <fcntl.h>
#include <unistd.h>

namespace qv::workspace {

namespace {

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

int open_flags(IgnoreFileLinks links) {
  return O_RDONLY | O_CLOEXEC | (links == IgnoreFileLinks::Refuse ? O_NOFOLLOW : 0);
}

}  // namespace

IgnoreRules IgnoreRules::parse(std::string_view contents) {
  IgnoreRules rules;
  if (contents.starts_with("\xEF\xBB\xBF")) contents.remove_prefix(3);
  std::size_t i = 0;
  while (i < contents.size()) {
    std::size_t j = contents.find('\n', i);
    if (j == std::string_view::npos) j = contents.size();
    std::string_view line = contents.substr(i, j - i);
    i = j + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.back() == '\r') line.remove_suffix(1);
    // git reads a line as a C string: a NUL ends the pattern.
    line = line.substr(0, line.find('\0'));
    line = trim_ignore_line(line);
    if (line.empty()) continue;
    if (auto p = IgnorePattern::parse(line)) rules.rules_.push_back(std::move(*p));
  }
  return rules;
}

std::optional<IgnoreRules> IgnoreRules::read_file(const std::string& path, IgnoreFileLinks links) {
  auto text = slurp_fd(::open(path.c_str(), open_flags(links)));
  if (!text) return std::nullopt;
  return parse(*text);
}

std::optional<IgnoreRules> IgnoreRules::read_file_at(int dir_fd, const char* name, IgnoreFileLinks links) {
  auto text = slurp_fd(::openat(dir_fd, name, open_flags(links)));
  if (!text) return std::nullopt;
  return parse(*text);
}

IgnoreVerdict IgnoreRules::match(std::string_view rel, std::string_view name, bool is_dir) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only() && !is_dir) continue;
    if (it->matches(rel, name)) return it->negated() ? IgnoreVerdict::Whitelist : IgnoreVerdict::Ignore;
  }
  return IgnoreVerdict::None;
}

}  // namespace qv::workspace
