/*
 * Stores text under a per-user folder and exposes that as two commands which differ only in their
 * subfolder. A command's handler reads its arguments, calls write_snapshot_file and answers with
 * the path or the first error. Each store also prunes its own subfolder.
 */
#include "workspace/snapshot_files.h"

#include "core/args.h"
#include "core/data_dirs.h"
#include "core/fs.h"

namespace qv::workspace {

core::Result<std::string> write_snapshot_file(std::string_view subfolder, std::string_view name,
                                              std::string_view contents) {
  auto trimmed = core::is_valid_file_name(name);
  // The name is checked before any folder is made, so a refused name leaves nothing on disk.
  if (!trimmed) return core::err(std::move(trimmed).error());
  auto home = core::ensure_app_home_dir();
  if (!home) return core::err(std::move(home).error());
  const std::filesystem::path dir = *home / std::string(subfolder);
  if (auto made = core::ensure_private_dir(dir); !made) return core::err(std::move(made).error());
  // Pruning runs before the write and covers this subfolder only.
  core::purge_older_than_days(dir, 7);
  const std::filesystem::path file = dir / *trimmed;
  if (auto w = core::write_file_atomic(file.string(), contents); !w) return core::err(std::move(w).error());
  return core::display_path(file);
}

void register_snapshot_commands(core::CommandBodies& bodies) {
  for (auto [command, folder] : {std::pair{"webpage_write_snapshot", "webpages"},
                                 std::pair{"tool_output_write_snapshot", "tool-output"}}) {
    // The handler outlives the loop, so it keeps its own copy of the folder name.
    bodies.add(command, [folder = std::string(folder)](core::CommandCall call) {
      struct SnapshotArgs {
        std::string filename;
        std::string contents;
      };
      auto args = core::read_args<SnapshotArgs>(call, {core::arg_field("filename", &SnapshotArgs::filename),
                                                       core::arg_field("contents", &SnapshotArgs::contents)});
      if (!args) return call.reply.reject(std::move(args).error());
      auto r = write_snapshot_file(folder, args->filename, args->contents);
      if (!r) return call.reply.reject(std::move(r).error());
      call.reply.resolve(core::json::value(std::move(*r)));
    });
  }
}

}  // namespace qv::workspace
