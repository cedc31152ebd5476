#include "hooks/hook_file_commands.h"

#include "core/args.h"
#include "core/runtime.h"
#include "hooks/hook_files.h"

namespace qv::hooks {
namespace {

using core::CommandCall;

// The hooks' files are read and written off the ordered lane (a slow or
// stuck disk must not hold every other command), in the order called.
constexpr std::string_view kHooksKey = "hooks";

// The keys of the hook file commands; each reads its own, in order.
struct HookArgs {
  std::string source;
  std::optional<std::string> workspace_root;
  std::string content;
  std::string path;
  std::string line;
};
using A = HookArgs;

}  // namespace

void register_hook_file_commands(core::CommandBodies& bodies) {
  bodies.add("hooks_read", [](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("source", &A::source),
                                          core::arg_field("workspaceRoot", &A::workspace_root)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto app = call.app;
    core::answer_off_lane(kHooksKey, std::move(call), [a = std::move(*args), app] {
      return read_hooks_file(a.source, a.workspace_root, app.get());
    });
  });
  bodies.add("hooks_write", [](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("source", &A::source),
                                          core::arg_field("workspaceRoot", &A::workspace_root),
                                          core::arg_field("content", &A::content)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto app = call.app;
    core::answer_off_lane(kHooksKey, std::move(call), [a = std::move(*args), app]() -> core::Result<core::json::value> {
      auto r = write_hooks_file(a.source, a.workspace_root, a.content, app.get());
      if (!r) return core::err(std::move(r).error());
      return core::json::value(core::json::string(*r));
    });
  });
  bodies.add("hooks_append_line", [](CommandCall call) {
    auto args = core::read_args<A>(call, {core::arg_field("path", &A::path), core::arg_field("line", &A::line),
                                          core::arg_field("workspaceRoot", &A::workspace_root)});
    if (!args) return call.reply.reject(std::move(args).error());
    core::answer_off_lane(kHooksKey, std::move(call), [a = std::move(*args)]() -> core::Result<core::json::value> {
      auto s = append_log_line(a.path, a.line, a.workspace_root);
      if (!s) return core::err(std::move(s).error());
      return core::json::value(nullptr);
    });
  });
}

}  // namespace qv::hooks
