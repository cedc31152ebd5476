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

// Arguments in reading order; the first failure answers the call.
struct Reader {
  CommandCall& call;
  bool failed = false;

  std::string text(std::string_view key) {
    if (failed) return {};
    auto r = core::arg_string(call, key);
    if (!r) return fail(std::move(r).error()), std::string();
    return std::move(r).value();
  }
  std::optional<std::string> optional_text(std::string_view key) {
    if (failed) return {};
    auto r = core::arg_optional_string(call, key);
    if (!r) return fail(std::move(r).error()), std::nullopt;
    return std::move(r).value();
  }
  void fail(std::string text) {
    failed = true;
    call.reply.reject(std::move(text));
  }
};

}  // namespace

void register_hook_file_commands(core::CommandBodies& bodies) {
  bodies.add("hooks_read", [](CommandCall call) {
    Reader args{call};
    const auto source = args.text("source");
    const auto root = args.optional_text("workspaceRoot");
    if (args.failed) return;
    auto app = call.app;
    core::answer_off_lane(kHooksKey, std::move(call), [source, root, app] { return read_hooks_file(source, root, app.get()); });
  });
  bodies.add("hooks_write", [](CommandCall call) {
    Reader args{call};
    const auto source = args.text("source");
    const auto root = args.optional_text("workspaceRoot");
    const auto content = args.text("content");
    if (args.failed) return;
    auto app = call.app;
    core::answer_off_lane(kHooksKey, std::move(call), [source, root, content, app]() -> core::Result<core::json::value> {
      auto r = write_hooks_file(source, root, content, app.get());
      if (!r) return core::err(std::move(r).error());
      return core::json::value(core::json::string(*r));
    });
  });
  bodies.add("hooks_append_line", [](CommandCall call) {
    Reader args{call};
    const auto path = args.text("path");
    const auto line = args.text("line");
    const auto root = args.optional_text("workspaceRoot");
    if (args.failed) return;
    core::answer_off_lane(kHooksKey, std::move(call), [path, line, root]() -> core::Result<core::json::value> {
      auto s = append_log_line(path, line, root);
      if (!s) return core::err(std::move(s).error());
      return core::json::value(nullptr);
    });
  });
}

}  // namespace qv::hooks
