#include "skills/skill_folder_commands.h"

#include "core/url_idna.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/args.h"
#include "core/command_error.h"
#include "core/data_dirs.h"
#include "core/process.h"
#include "skills/skill_paths.h"

namespace qv::skills {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using core::CommandCall;

std::string os_text(const std::error_code& ec) { return core::os_error_text(ec.value()); }


// The whole file as UTF-8 text, or the reader's error text.
core::Result<std::string> read_text_file(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return core::err(core::os_error_text(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::err(core::os_error_text(errno ? errno : EIO));
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return core::err(core::os_error_text(EIO));
  if (!qv::core::utf8_valid(content)) return core::err("stream did not contain valid UTF-8");
  return content;
}

// The keys of the skill and board folder commands; each reads its own, in
// order. The router has read them already; a direct call without them is
// still answered with the reader's text.
struct FolderArgs {
  std::string skill_id;
  std::string filename;
  std::string root;
  std::string id;
};
using A = FolderArgs;

void answer_trash(CommandCall& call, core::Result<std::optional<fs::path>> moved) {
  if (!moved) return call.reply.reject(std::move(moved).error());
  if (!*moved) return call.reply.resolve(nullptr);
  call.reply.resolve(json::string(core::display_path(**moved)));
}

}  // namespace

void register_skill_folder_commands(core::CommandBodies& bodies, std::function<std::int64_t()> now_secs) {
  if (!now_secs) now_secs = unix_seconds_now;

  bodies.add("skills_ensure_root", [](CommandCall call) {
    auto root = skills_root_dir(call.app.get());
    if (!root) return call.reply.reject(std::move(root).error());
    // The application folder and everything created in it stay private.
    if (auto s = core::ensure_private_dir(*root); !s) return call.reply.reject(s.error());
    call.reply.resolve(json::string(core::display_path(*root)));
  });

  bodies.add("skills_read_file", [](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("skillId", &A::skill_id),
                                          core::arg_field("filename", &A::filename)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto id = validate_skill_id(args->skill_id);
    if (!id) return call.reply.reject(std::move(id).error());
    auto rel = skill_file_rel_path(args->filename);
    if (!rel) return call.reply.reject(std::move(rel).error());
    auto root = skills_root_dir(call.app.get());
    if (!root) return call.reply.reject(std::move(root).error());
    const fs::path path = *root / *id / *rel;
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) return call.reply.resolve(nullptr);
    auto text = read_text_file(path);
    if (!text) return call.reply.reject(std::move(text).error());
    call.reply.resolve(json::string(*text));
  });

  bodies.add("skills_remove_dir", [](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("skillId", &A::skill_id)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto id = validate_skill_id(args->skill_id);
    if (!id) return call.reply.reject(std::move(id).error());
    auto root = skills_root_dir(call.app.get());
    if (!root) return call.reply.reject(std::move(root).error());
    const fs::path path = *root / *id;
    std::error_code ec;
    (void)fs::symlink_status(path, ec);
    if (ec) return call.reply.resolve(nullptr);
    fs::remove_all(path, ec);
    if (ec) return call.reply.reject(os_text(ec));
    call.reply.resolve(nullptr);
  });

  bodies.add("skills_trash_dir", [now_secs](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("skillId", &A::skill_id)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto id = validate_skill_id(args->skill_id);
    if (!id) return call.reply.reject(std::move(id).error());
    auto root = skills_root_dir(call.app.get());
    if (!root) return call.reply.reject(std::move(root).error());
    answer_trash(call, move_to_trash(*root, *id, now_secs()));
  });

  bodies.add("board_trash_dir", [now_secs](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("root", &A::root), core::arg_field("id", &A::id)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto id = validate_board_id(args->id);
    if (!id) return call.reply.reject(std::move(id).error());
    const fs::path workspace(std::string(trim_blanks(args->root)));
    if (!workspace.is_absolute()) {
      return call.reply.reject(
          core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT, "workspace root must be absolute"));
    }
    answer_trash(call, move_to_trash(workspace / ".quorvik" / "skills", *id, now_secs()));
  });
}

}  // namespace qv::skills
