#include "hooks/hook_file_commands.h"

#include "core/args.h"
#include "hooks/hook_files.h"

namespace qv::hooks {
namespace {

using core::CommandCall;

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
    auto r = read_hooks_file(source, root, call.app.get());
    if (r) call.reply.resolve(std::move(r).value());
    else call.reply.reject(std::move(r).error());
  });
  bodies.add("hooks_write", [](CommandCall call) {
    Reader args{call};
    const auto source = args.text("source");
    const auto root = args.optional_text("workspaceRoot");
    const auto content = args.text("content");
    if (args.failed) return;
    auto r = write_hooks_file(source, root, content, call.app.get());
    if (r) call.reply.resolve(core::json::string(*r));
    else call.reply.reject(std::move(r).error());
  });
  bodies.add("hooks_append_line", [](CommandCall call) {
    Reader args{call};
    const auto path = args.text("path");
    const auto line = args.text("line");
    const auto root = args.optional_text("workspaceRoot");
    if (args.failed) return;
    auto s = append_log_line(path, line, root);
    if (s) call.reply.resolve(nullptr);
    else call.reply.reject(s.error());
  });
}

}  // namespace qv::hooks
