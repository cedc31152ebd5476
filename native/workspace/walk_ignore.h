// The rules of one ignore file (".gitignore", ".ignore", info/exclude, the
// global excludes file), read as git reads them and matched against paths
// relative to the folder the rules belong to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/ignore_pattern.h"

namespace qv::workspace {

enum class IgnoreVerdict { None, Ignore, Whitelist };

// Whether a symbolic link in place of the file is read: git does not follow
// the ignore files inside the tree, but does follow info/exclude and the
// global excludes file.
enum class IgnoreFileLinks { Follow, Refuse };

class IgnoreRules {
 public:
  // A leading byte-order mark is skipped; lines end at "\n" (one "\r" before
  // it is dropped); blank lines and lines starting with "#" are skipped;
  // lines that can never match are left out; the others apply.
  static IgnoreRules parse(std::string_view contents);
  // Rules of a file, or none when it cannot be read.
  static std::optional<IgnoreRules> read_file(const std::string& path, IgnoreFileLinks links);
  static std::optional<IgnoreRules> read_file_at(int dir_fd, const char* name, IgnoreFileLinks links);

  bool empty() const { return rules_.empty(); }

  // The last rule that matches decides; folder-only rules ("name/") apply to
  // folders only. `rel` is relative to the rules' folder, `name` its last part.
  IgnoreVerdict match(std::string_view rel, std::string_view name, bool is_dir) const;

 private:
  std::vector<IgnorePattern> rules_;
};

}  // namespace qv::workspace
