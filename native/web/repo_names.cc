#include "web/repo_names.h"

#include <algorithm>

#include "core/command_error.h"
#include "core/fs.h"
#include "web/github_api.h"

namespace qv::web {

using core::CommandErrorCode;
using core::coded_error;
using core::err;

namespace {

bool repo_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

}  // namespace

bool is_valid_repo_part(std::string_view part) {
  if (part.empty() || part.size() > 100 || part == "." || part == "..") return false;
  return std::all_of(part.begin(), part.end(), repo_char);
}

core::Result<RepoName> parse_repo_arg(std::string_view repo) {
  std::string_view rest = core::trim_unicode_white_space(repo);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  const std::string web = kGithubWebHost;
  for (const std::string& prefix : {"https://" + web + "/", "http://" + web + "/", web + "/"}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  const std::size_t slash = rest.find('/');
  RepoName out;
  bool ok = slash != std::string_view::npos;
  if (ok) {
    out.owner = std::string(rest.substr(0, slash));
    std::string_view name = rest.substr(slash + 1);
    name = name.substr(0, name.find('/'));
    while (name.ends_with(".git")) name.remove_suffix(4);
    out.name = std::string(name);
    ok = is_valid_repo_part(out.owner) && is_valid_repo_part(out.name);
  }
  if (!ok) {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT,
                           "not a GitHub repository: " + std::string(repo) + " (use owner/name)"));
  }
  return out;
}

core::Result<std::optional<std::string>> parse_ref_arg(const std::optional<std::string>& ref) {
  if (!ref) return std::optional<std::string>();
  const std::string t(core::trim_unicode_white_space(*ref));
  if (t.empty()) return std::optional<std::string>();
  const bool chars_ok = std::all_of(t.begin(), t.end(), [](char c) { return repo_char(c) || c == '/'; });
  if (t.size() > 200 || t.find("..") != std::string::npos || t.front() == '/' || !chars_ok) {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "invalid ref: " + t));
  }
  return std::optional<std::string>(t);
}

std::filesystem::path copy_folder(const std::filesystem::path& base, const RepoName& repo,
                                  const std::optional<std::string>& ref) {
  std::string folder = repo.name;
  if (ref) {
    std::string f = *ref;
    std::replace(f.begin(), f.end(), '/', '_');
    folder += "@" + f;
  }
  return base / repo.owner / folder;
}

}  // namespace qv::web
