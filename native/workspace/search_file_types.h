// The file-type table of the search: each row one or more names and the
// file-name globs of its files. "all" selects every row.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "workspace/glob_pattern.h"

namespace qv::workspace {

struct FileTypeRow {
  std::vector<std::string_view> names;
  std::vector<std::string_view> globs;
};

const std::vector<FileTypeRow>& file_type_table();

// The file-name globs of a selected type.
class FileTypeFilter {
 public:
  // "unrecognized file type: <name>" for a name not in the table.
  static core::Result<FileTypeFilter> select(std::string_view name);
  bool matches(std::string_view file_name) const;

 private:
  std::vector<std::string> exact_;
  std::vector<std::string> suffixes_;
  std::vector<std::shared_ptr<GlobMatcher>> others_;
};

}  // namespace qv::workspace
