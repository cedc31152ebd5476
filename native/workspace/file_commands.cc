#include "workspace/file_commands.h"

#include <fcntl.h>

#include <cerrno>

#include "core/args.h"
#include "core/command_error.h"
#include "core/fs.h"
#include "workspace/attachment_store.h"
#include "workspace/baseline_store.h"
#include "workspace/browse_dirs.h"
#include "workspace/edit_text.h"
#include "workspace/file_blocking.h"
#include "workspace/file_names.h"
#include "workspace/file_queries.h"
#include "workspace/media_read.h"
#include "workspace/path_rules.h"
#include "workspace/picker_commands.h"
#include "workspace/snapshot_files.h"

namespace qv::workspace {

using core::CommandCall;
using core::json::value;

namespace {

// `contents`: a list of byte values, each an integer from 0 to 255.
core::Result<std::string> decode_byte_list(const value& v, const core::RecordContext&) {
  if (!v.is_array()) return core::err(core::invalid_type(v, "a sequence"));
  const auto& arr = v.get_array();
  std::string out;
  out.reserve(arr.size());
  for (const value& el : arr) {
    if (el.is_int64() || el.is_uint64()) {
      const bool in_range = el.is_uint64() ? el.get_uint64() <= 255 : el.get_int64() >= 0 && el.get_int64() <= 255;
      if (!in_range) {
        const std::string n = el.is_uint64() ? std::to_string(el.get_uint64()) : std::to_string(el.get_int64());
        return core::err("invalid value: integer `" + n + "`, expected u8");
      }
      out.push_back(static_cast<char>(el.is_uint64() ? el.get_uint64() : static_cast<std::uint64_t>(el.get_int64())));
    } else {
      return core::err(core::invalid_type(el, "u8"));
    }
  }
  return out;
}

struct WriteBounds {
  std::optional<std::vector<std::string>> roots;
  bool allow_outside = false;
};

core::Result<WriteBounds> read_write_bounds(const CommandCall& call) {
  auto roots = core::arg_optional_string_list(call, "workspaceRoots");
  if (!roots) return core::err(std::move(roots).error());
  auto outside = core::arg_optional_bool(call, "allowOutside");
  if (!outside) return core::err(std::move(outside).error());
  return WriteBounds{std::move(*roots), outside->value_or(false)};
}

template <class T, class F>
core::Result<value> as_json(core::Result<T> r, F conv) {
  if (!r) return core::err(std::move(r).error());
  return conv(*r);
}

// Reads given `confineTo` (answers and previews that name local files) go to
// the file only when it really lies inside one of the listed folders: the
// path is located the way the kernel resolves it (a link inside a root cannot
// lead out), and the file is opened through the folder that was checked,
// without following a link or waiting on a FIFO. None without `confineTo`.
core::Result<std::optional<core::UniqueFd>> open_confined(const std::string& path,
                                                          const std::optional<std::vector<std::string>>& roots) {
  if (!roots) return std::optional<core::UniqueFd>();
  auto outside = [&] {
    return core::err(core::coded_error(core::CommandErrorCode::OUTSIDE_WORKSPACE,
                                       "path is outside the allowed folders: " + path));
  };
  auto place = core::PathPlace::locate(path);
  if (!place || !place->inside_any(*roots)) return outside();
  if (place->name().empty()) return core::err(core::io_error_text(EISDIR));
  if (!place->parents_exist()) return core::err(core::io_error_text(ENOENT));
  core::UniqueFd fd(::openat(place->dir_fd(), place->name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return core::err(core::io_error_text(errno));
  return std::optional<core::UniqueFd>(std::move(fd));
}

}  // namespace

void register_file_commands(core::CommandBodies& bodies) {
  bodies.add("workspace_media_kind", [](CommandCall call) {
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    run_fs_blocking(std::move(call), [path = std::move(*path)]() -> core::Result<value> {
      std::string kind = media_kind_of(path);
      return kind.empty() ? value(nullptr) : value(kind);
    });
  });

  bodies.add("workspace_read_bytes", [](CommandCall call) {
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    auto confine = core::arg_optional_string_list(call, "confineTo");
    if (!confine) return call.reply.reject(std::move(confine).error());
    run_fs_blocking(
        std::move(call),
        [path = std::move(*path), confine = std::move(*confine)]() -> core::Result<std::string> {
          // The command's own ".." rule answers such a path, with its own text.
          if (has_parent_dir_component(path)) return read_bytes_blocking(path);
          auto fd = open_confined(path, confine);
          if (!fd) return core::err(std::move(fd).error());
          if (*fd) return read_bytes_from((*fd)->get());
          return read_bytes_blocking(path);
        },
        true);
  });

  bodies.add("workspace_file_size", [](CommandCall call) {
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    run_fs_blocking(std::move(call), [path = std::move(*path)] {
      return as_json(file_size_blocking(path), [](std::uint64_t n) { return value(n); });
    });
  });

  bodies.add("workspace_list_dir", [](CommandCall call) {
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    auto max = core::arg_optional_u64(call, "maxEntries");
    if (!max) return call.reply.reject(std::move(max).error());
    auto missing_ok = core::arg_optional_bool(call, "missingOk");
    if (!missing_ok) return call.reply.reject(std::move(missing_ok).error());
    run_fs_blocking(std::move(call), [path = std::move(*path), max = *max, ok = missing_ok->value_or(false)] {
      return as_json(list_dir_blocking(path, max, ok), dir_entries_json);
    });
  });

  bodies.add("workspace_edit_text", [](CommandCall call) {
    TextEditRequest req;
    auto fail = [&](std::string text) { call.reply.reject(std::move(text)); };
    auto path = core::arg_string(call, "path");
    if (!path) return fail(std::move(path).error());
    auto old_s = core::arg_string(call, "oldString");
    if (!old_s) return fail(std::move(old_s).error());
    auto new_s = core::arg_string(call, "newString");
    if (!new_s) return fail(std::move(new_s).error());
    auto all = core::arg_bool(call, "replaceAll");
    if (!all) return fail(std::move(all).error());
    auto dry = core::arg_bool(call, "dryRun");
    if (!dry) return fail(std::move(dry).error());
    auto keep = core::arg_u64(call, "keepChars");
    if (!keep) return fail(std::move(keep).error());
    auto preview = core::arg_u64(call, "previewChars");
    if (!preview) return fail(std::move(preview).error());
    auto bounds = read_write_bounds(call);
    if (!bounds) return fail(std::move(bounds).error());
    req.path = std::move(*path);
    req.old_string = std::move(*old_s);
    req.new_string = std::move(*new_s);
    req.replace_all = *all;
    req.dry_run = *dry;
    req.keep_chars = *keep;
    req.preview_chars = *preview;
    req.workspace_roots = std::move(bounds->roots);
    req.allow_outside = bounds->allow_outside;
    run_fs_blocking(std::move(call), [req = std::move(req)] {
      return as_json(apply_text_edit(req), text_edit_outcome_json);
    });
  });

  bodies.add("workspace_read_text", [](CommandCall call) {
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    auto max = core::arg_u64(call, "maxBytes");
    if (!max) return call.reply.reject(std::move(max).error());
    run_fs_blocking(std::move(call), [path = std::move(*path), max = *max] { return read_text_blocking(path, max); });
  });

  bodies.add("workspace_write_bytes", [](CommandCall call) {
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    auto contents = core::read_arg<std::string>(call, "contents", decode_byte_list);
    if (!contents) return call.reply.reject(std::move(contents).error());
    auto bounds = read_write_bounds(call);
    if (!bounds) return call.reply.reject(std::move(bounds).error());
    run_fs_blocking(std::move(call), [path = std::move(*path), contents = std::move(*contents),
                                      bounds = std::move(*bounds)] {
      return as_json(write_bytes_blocking(path, contents, bounds.roots, bounds.allow_outside),
                     [](std::uint64_t n) { return value(n); });
    });
  });

  bodies.add("workspace_read_lines", [](CommandCall call) {
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    auto offset = core::arg_optional_i64(call, "offset");
    if (!offset) return call.reply.reject(std::move(offset).error());
    auto limit = core::arg_optional_u64(call, "limit");
    if (!limit) return call.reply.reject(std::move(limit).error());
    auto confine = core::arg_optional_string_list(call, "confineTo");
    if (!confine) return call.reply.reject(std::move(confine).error());
    run_fs_blocking(std::move(call), [path = std::move(*path), offset = *offset, limit = *limit,
                                      confine = std::move(*confine)]() -> core::Result<value> {
      if (has_parent_dir_component(path)) return as_json(read_lines_blocking(path, offset, limit), read_lines_json);
      auto fd = open_confined(path, confine);
      if (!fd) return core::err(std::move(fd).error());
      if (*fd) return as_json(read_lines_from((*fd)->get(), path, offset, limit), read_lines_json);
      return as_json(read_lines_blocking(path, offset, limit), read_lines_json);
    });
  });

  bodies.add("workspace_delete_file", [](CommandCall call) {
    auto workspace = core::arg_string(call, "workspace");
    if (!workspace) return call.reply.reject(std::move(workspace).error());
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    run_fs_blocking(std::move(call), [workspace = std::move(*workspace), path = std::move(*path)] {
      return as_json(delete_file_blocking(workspace, path), [](bool b) { return value(b); });
    });
  });

  bodies.add("workspace_read_media", [](CommandCall call) {
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    run_fs_blocking(std::move(call), [path = std::move(*path)] {
      return as_json(read_media_blocking(path), media_read_json);
    });
  });
}

void register_workspace_file_commands(core::CommandBodies& bodies) {
  register_file_commands(bodies);
  register_attachment_commands(bodies);
  register_baseline_commands(bodies);
  register_snapshot_commands(bodies);
  register_picker_commands(bodies);
  register_browse_commands(bodies);
}

}  // namespace qv::workspace
