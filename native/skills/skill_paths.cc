/*
 * Checks ids and file names as plain text, without touching the disk, and answers either a usable
 * value or a coded INVALID_ARGUMENT error. The one function that changes the disk is
 * move_to_trash. It joins its name to the base as given, so the caller has to validate that name
 * first. The caller also passes in the time, for which unix_seconds_now reads the system clock.
 */
#include "skills/skill_paths.h"

#include <chrono>
#include <system_error>

#include "core/command_error.h"
#include "core/data_dirs.h"
#include "core/fs.h"
#include "core/process.h"

namespace qv::skills {
namespace {

namespace fs = std::filesystem;
using core::CommandErrorCode;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Fixed ASCII ranges do not depend on the locale, and they refuse the bytes of any multi-byte
// UTF-8 character.
bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string os_text(const std::error_code& ec) { return core::os_error_text(ec.value()); }

}  // namespace

core::Result<fs::path> skills_root_dir(const core::AppHost* host) {
  auto home = host ? host->app_home_dir() : core::app_home_dir();
  if (!home) return core::err(std::move(home).error());
  return *home / "skills";
}

// The result is a view into the caller's text and lives no longer than that text; input of blanks
// alone gives an empty view.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

core::Result<std::string> validate_skill_id(std::string_view id) {
  const std::string_view t = core::trim_unicode_white_space(id);
  // The length is counted after the trim, so 64 valid characters with a space on each side still
  // pass.
  bool ok = !t.empty() && t.size() <= 64;
  for (char c : t) ok = ok && id_char(c);
  if (!ok) return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "invalid skill id: " + std::string(id)));
  return std::string(t);
}

core::Result<fs::path> skill_file_rel_path(std::string_view name) {
  auto refuse = [name] {
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "invalid file name: " + std::string(name)));
  };
  fs::path out;
  std::size_t segments = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    // Without a further slash the segment runs to the end of the name. A leading, trailing or
    // doubled slash yields an empty segment, which the next check refuses: "a//b" splits into "a",
    // "" and "b".
    const std::string_view seg = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (seg.empty() || seg == "." || seg == ".." || seg.find_first_of("\\:") != seg.npos) return refuse();
    // Counts before appending, so "a/b/c/d" passes and a fifth segment is refused.
    if (++segments > 4) return refuse();
    out /= std::string(seg);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

core::Result<std::string> validate_board_id(std::string_view id) {
  const std::string_view t = trim_blanks(id);
  // The explicit length 3 keeps the NUL in the searched set; as a plain C string the set would end
  // before it. Refusing a leading "." also rules out "..", and ".trash".
  if (t.empty() || t.size() > 128 || t.front() == '.' ||
      t.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return core::err(core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "invalid board id: " + std::string(t)));
  }
  return std::string(t);
}

core::Result<std::optional<fs::path>> move_to_trash(const fs::path& base, std::string_view name,
                                                    std::int64_t now_secs) {
  const fs::path source = base / std::string(name);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is moved.
  if (!fs::exists(fs::symlink_status(source, ec))) return std::optional<fs::path>();
  const fs::path trash = base / ".trash";
  fs::create_directories(trash, ec);
  if (ec) return core::err(os_text(ec));
  // The seconds in the name record the moment of the move, which trash_name_seconds reads back
  // when the trash is purged.
  const std::string stem = std::string(name) + "-" + std::to_string(now_secs);
  fs::path target = trash / stem;
  // With "demo-1700000000" taken, the next candidates are "demo-1700000000-2", then "-3" and so
  // on.
  for (int n = 2; n <= 99 && fs::exists(fs::symlink_status(target, ec)); ++n) {
    target = trash / (stem + "-" + std::to_string(n));
  }
  fs::rename(source, target, ec);
  if (ec) return core::err(os_text(ec));
  return std::optional<fs::path>(target);
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qv::skills
