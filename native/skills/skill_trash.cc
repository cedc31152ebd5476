/*
 * Deletes trashed skill folders once their retention has run out. The purge turns the number of
 * days into a cutoff second, then lists the trash and compares each folder's trash time with it.
 * That time is read from the folder's name, in the form move_to_trash writes, and the modification
 * time stands in when the name carries none. The naming in move_to_trash and the parsing here have
 * to change together.
 */
#include "skills/skill_trash.h"

#include <sys/stat.h>

#include <charconv>
#include <limits>
#include <system_error>

#include "core/command_error.h"
#include "core/process.h"
#include "skills/skill_paths.h"

namespace qv::skills {
namespace {

namespace fs = std::filesystem;

// The digits of a trailing "-<digits>" group, and the name before it.
struct TrailingGroup {
  // Both views point into the parsed name and must not outlive it.
  std::string_view digits;
  std::string_view rest;
};

std::optional<TrailingGroup> trailing_group(std::string_view name) {
  std::size_t i = name.size();
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
  // Here i is where the digits start, so i - 1 is the dash and at least one character must come
  // before it. "demo-5" gives i = 5 and passes; "-17" gives i = 1 and is refused.
  if (i == name.size() || i < 2 || name[i - 1] != '-') return std::nullopt;  // a name before the dash
  return TrailingGroup{name.substr(i), name.substr(0, i - 1)};
}

// "2" to "99" as the trash move writes them.
bool is_collision_counter(std::string_view digits) {
  // The move writes its counter unpadded and starts at 2, so "07", "1" and "100" are times, not
  // counters.
  if (digits.empty() || digits.size() > 2 || digits.front() == '0') return false;
  return !(digits.size() == 1 && digits.front() == '1');
}

}  // namespace

std::optional<std::int64_t> trash_name_seconds(std::string_view name) {
  auto last = trailing_group(name);
  if (!last) return std::nullopt;
  std::string_view digits = last->digits;
  if (is_collision_counter(digits)) {
    // "demo-1700000000-12" leaves "demo-1700000000", whose group holds the seconds. "demo-5"
    // leaves "demo", which has no group, so 5 stays the time.
    if (auto before = trailing_group(last->rest)) digits = before->digits;
  }
  std::int64_t secs = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), secs);
  // Digits too large for 64 bits count as no time at all, and the purge then falls back to the
  // modification time.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return secs;
}

core::Result<std::uint64_t> purge_skill_trash(const core::AppHost* host, std::uint64_t keep_days,
                                              std::int64_t now_secs) {
  constexpr std::uint64_t kDay = 86'400;
  std::int64_t cutoff = 0;
  // The division comes first so that the product cannot overflow: the largest accepted value is
  // 106751991167300 days. The subtraction can then only overflow for a negative now_secs. Both
  // checks run before anything is deleted.
  if (keep_days > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / kDay ||
      __builtin_sub_overflow(now_secs, static_cast<std::int64_t>(keep_days * kDay), &cutoff)) {
    return core::err(core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT, "retention days out of range"));
  }
  auto root = skills_root_dir(host);
  if (!root) return core::err(std::move(root).error());
  const fs::path trash = *root / ".trash";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(trash, ec))) return std::uint64_t{0};
  fs::directory_iterator it(trash, ec);
  if (ec) return core::err(core::os_error_text(ec.value()));
  std::uint64_t removed = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    // lstat reports a link as a link, even one to a folder, so remove_all is never called on it.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::int64_t trashed_at = trash_name_seconds(it->path().filename().string()).value_or(st.st_mtime);
    // An entry trashed exactly at the cutoff stays.
    if (trashed_at >= cutoff) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (!rm) ++removed;
  }
  return removed;
}

}  // namespace qv::skills
