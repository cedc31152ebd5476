#include "workbench/open_commands.h"

#include <sys/stat.h>

#include <array>

#include "core/args.h"
#include "core/command_error.h"
#include "core/fs.h"
#include "core/process.h"
#include "core/process_path.h"

namespace qv::workbench {
namespace {

using core::CommandCall;

struct KnownEditor {
  const char* id;
  const char* name;
  const char* command;
};

// In the order they are offered. Editors without a command of their own on
// this system are not listed.
constexpr auto kKnownEditors = std::to_array<KnownEditor>({
    {"vscode", "Visual Studio Code", "code"},
    {"cursor", "Cursor", "cursor"},
    {"zed", "Zed", "zed"},
    {"sublime", "Sublime Text", "subl"},
    {"webstorm", "WebStorm", "webstorm"},
    {"idea", "IntelliJ IDEA", "idea"},
});

// Links are followed, so a dangling link does not exist.
std::optional<std::string> missing_path_error(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return std::nullopt;
  return core::coded_error(core::CommandErrorCode::NOT_FOUND, "no such file or directory: " + path);
}

template <class Op>
void add_path_command(core::CommandBodies& bodies, const char* name, Op op) {
  bodies.add(name, [op](CommandCall call) {
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(path.error());
    if (auto missing = missing_path_error(*path)) return call.reply.reject(*missing);
    auto done = op(*path);
    if (!done) return call.reply.reject(done.error());
    call.reply.resolve(nullptr);
  });
}

// Starts the editor on the path and lets it go: its own session, so no signal
// meant for this application reaches it; standard streams on /dev/null; the
// orphan reaper collects it when it ends.
core::Status launch_editor(const std::filesystem::path& program, const std::string& path) {
  core::SpawnOptions opts;
  opts.program = program.string();
  opts.args = {path};
  opts.in = core::Stdio::Null;
  opts.out = core::Stdio::Null;
  opts.err = core::Stdio::Null;
  opts.new_session = true;
  auto child = core::spawn_process(opts);
  if (!child) return core::err("failed to start " + program.string() + ": " + child.error());
  return child->detach();
}

}  // namespace

std::vector<EditorApp> find_editor_apps(const std::optional<std::string>& path_value) {
  std::vector<EditorApp> found;
  for (const KnownEditor& e : kKnownEditors) {
    if (core::find_executable_on(e.command, path_value)) found.push_back({e.id, e.name, e.command});
  }
  return found;
}

core::json::array editor_apps_json(const std::vector<EditorApp>& apps) {
  core::json::array out;
  for (const EditorApp& app : apps) {
    core::json::object o;
    o["id"] = app.id;
    o["name"] = app.name;
    o["with"] = app.with;
    out.push_back(std::move(o));
  }
  return out;
}

void register_open_commands(core::CommandBodies& bodies, platform::Opener& opener) {
  add_path_command(bodies, "open_path", [&opener](const std::string& path) { return opener.open_path(path); });
  add_path_command(bodies, "reveal_path", [&opener](const std::string& path) { return opener.reveal_path(path); });

  // Searched afresh at every call: an editor installed meanwhile shows up.
  bodies.add("editor_apps", [](CommandCall call) {
    call.reply.resolve(editor_apps_json(find_editor_apps(core::path_env_with_registry())));
  });

  // Only an editor `editor_apps` would answer now is started, with the path
  // as its sole argument: any other name is refused, so a caller cannot
  // start an arbitrary program through this command.
  bodies.add("open_path_with", [](CommandCall call) {
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(path.error());
    auto with = core::arg_string(call, "with");
    if (!with) return call.reply.reject(with.error());
    const std::string name(core::trim_unicode_white_space(*with));
    if (name.empty()) {
      return call.reply.reject(
          core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT, "open_path_with: empty application"));
    }
    if (auto missing = missing_path_error(*path)) return call.reply.reject(*missing);
    const auto path_value = core::path_env_with_registry();
    for (const EditorApp& app : find_editor_apps(path_value)) {
      if (app.with != name) continue;
      auto program = core::find_executable_on(app.with, path_value);
      if (!program) break;
      auto launched = launch_editor(*program, *path);
      if (!launched) return call.reply.reject(launched.error());
      return call.reply.resolve(nullptr);
    }
    call.reply.reject(
        core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT, "open_path_with: unknown application: " + *with));
  });
}

}  // namespace qv::workbench
