// Which GitHub repository and ref a repo_download call names, and where its
// copy lives in the repository cache.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::web {

// 1 to 100 bytes of ASCII letters, digits, "-", "_" and ".", not "." or "..".
bool is_valid_repo_part(std::string_view part);

struct RepoName {
  std::string owner;
  std::string name;  // without ".git" endings
  std::string display() const { return owner + "/" + name; }
};

// "owner/name" or a repository URL on the GitHub web host (pages inside the
// repository name it too); INVALID_ARGUMENT "not a GitHub repository: ...".
core::Result<RepoName> parse_repo_arg(std::string_view repo);

// The trimmed ref, or none for an absent or blank one; INVALID_ARGUMENT
// "invalid ref: ..." for one that could leave its folder or the URL path.
core::Result<std::optional<std::string>> parse_ref_arg(const std::optional<std::string>& ref);

// owner/name, or owner/name@ref with "/" in the ref turned into "_".
std::filesystem::path copy_folder(const std::filesystem::path& base, const RepoName& repo,
                                  const std::optional<std::string>& ref);

}  // namespace qv::web
