#include "core/args.h"
#include "core/runtime.h"
#include "workspace/baseline_store.h"

namespace qv::workspace {

using core::CommandCall;
using core::json::value;

namespace {

// Copies can be large: they leave the ordered lane but keep their own order.
template <class Work>
void off_lane(CommandCall call, Work work) {
  core::answer_off_lane("baseline", std::move(call), std::move(work));
}

}  // namespace

void register_baseline_commands(core::CommandBodies& bodies) {
  bodies.add("baseline_capture", [](CommandCall call) {
    CaptureRequest req;
    auto conv = core::arg_string(call, "conversationId");
    if (!conv) return call.reply.reject(std::move(conv).error());
    auto msg = core::arg_optional_string(call, "messageId");
    if (!msg) return call.reply.reject(std::move(msg).error());
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    auto budget = core::arg_optional_u64(call, "budgetBytes");
    if (!budget) return call.reply.reject(std::move(budget).error());
    req.conversation_id = std::move(*conv);
    req.message_id = std::move(*msg);
    req.path = std::move(*path);
    req.budget_bytes = budget->value_or(0);
    off_lane(std::move(call), [req = std::move(req)]() -> core::Result<value> {
      auto r = baseline_capture(req);
      if (!r) return core::err(std::move(r).error());
      return capture_result_json(*r);
    });
  });

  bodies.add("baseline_restore", [](CommandCall call) {
    auto key = core::arg_string(call, "snapshot");
    if (!key) return call.reply.reject(std::move(key).error());
    auto path = core::arg_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    auto roots = core::arg_optional_string_list(call, "workspaceRoots");
    if (!roots) return call.reply.reject(std::move(roots).error());
    auto outside = core::arg_optional_bool(call, "allowOutside");
    if (!outside) return call.reply.reject(std::move(outside).error());
    off_lane(std::move(call), [key = std::move(*key), path = std::move(*path), roots = std::move(*roots),
                               outside = outside->value_or(false)]() -> core::Result<value> {
      auto r = baseline_restore(key, path, roots, outside);
      if (!r) return core::err(std::move(r).error());
      return value(*r);
    });
  });

  bodies.add("baseline_read_text", [](CommandCall call) {
    auto key = core::arg_string(call, "snapshot");
    if (!key) return call.reply.reject(std::move(key).error());
    auto max = core::arg_u64(call, "maxBytes");
    if (!max) return call.reply.reject(std::move(max).error());
    auto r = baseline_read_text(*key, *max);
    if (!r) return call.reply.reject(std::move(r).error());
    core::json::object o;
    o["status"] = r->status;
    o["text"] = r->text;
    o["bytes"] = r->bytes;
    call.reply.resolve(std::move(o));
  });

  bodies.add("baseline_purge", [](CommandCall call) {
    PurgeRequest req;
    auto conv = core::arg_optional_string(call, "conversationId");
    if (!conv) return call.reply.reject(std::move(conv).error());
    auto ids = core::arg_optional_string_list(call, "messageIds");
    if (!ids) return call.reply.reject(std::move(ids).error());
    auto all = core::arg_optional_bool(call, "all");
    if (!all) return call.reply.reject(std::move(all).error());
    req.conversation_id = std::move(*conv);
    req.message_ids = std::move(*ids);
    req.all = all->value_or(false);
    auto r = baseline_purge(req);
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(value(*r));
  });

  bodies.add("baseline_usage", [](CommandCall call) {
    auto r = baseline_usage();
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(value(*r));
  });
}

}  // namespace qv::workspace
