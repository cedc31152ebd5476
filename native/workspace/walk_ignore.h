// The rules of one ignore file (".gitignore", ".ignore", info/exclude, the
// global excludes file), matched against paths relative to the folder the
// rules belong to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/glob_pattern.h"

namespace qv::workspace {

enum class IgnoreVerdict { None, Ignore, Whitelist };

class IgnoreRules {
 public:
  // Lines that do not compile are left out; the others apply.
  static IgnoreRules parse(std::string_view contents);
  // Rules of a file, or none when it cannot be read.
  static std::optional<IgnoreRules> read_file(const std::string& path);
  static std::optional<IgnoreRules> read_file_at(int dir_fd, const char* name);

  bool empty() const { return rules_.empty(); }

  // The last rule that matches decides; folder-only rules ("name/") apply to
  // folders only. `rel` is relative to the rules' folder, `name` its last part.
  IgnoreVerdict match(std::string_view rel, std::string_view name, bool is_dir) const;

 private:
  struct Rule {
    GlobMatcher glob;
    bool whitelist = false;
    bool dir_only = false;
  };
  std::vector<Rule> rules_;
};

}  // namespace qv::workspace
