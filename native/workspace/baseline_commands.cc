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

namespace {

// The keys of the commands that name a kept snapshot.
struct SnapshotArgs {
  std::string snapshot;
  std::string path;
  std::uint64_t max_bytes = 0;
  std::optional<std::vector<std::string>> workspace_roots;
  bool allow_outside = false;
};

}  // namespace

void register_baseline_commands(core::CommandBodies& bodies) {
  bodies.add("baseline_capture", [](CommandCall call) {
    using R = CaptureRequest;
    auto req = core::read_args<R>(call, {core::arg_field("conversationId", &R::conversation_id),
                                         core::arg_field("messageId", &R::message_id), core::arg_field("path", &R::path),
                                         core::arg_field_or_default("budgetBytes", &R::budget_bytes)});
    if (!req) return call.reply.reject(std::move(req).error());
    off_lane(std::move(call), [req = std::move(*req)]() -> core::Result<value> {
      auto r = baseline_capture(req);
      if (!r) return core::err(std::move(r).error());
      return capture_result_json(*r);
    });
  });

  bodies.add("baseline_restore", [](CommandCall call) {
    using A = SnapshotArgs;
    auto args = core::read_args<A>(call, {core::arg_field("snapshot", &A::snapshot), core::arg_field("path", &A::path),
                                          core::arg_field("workspaceRoots", &A::workspace_roots),
                                          core::arg_field_or_default("allowOutside", &A::allow_outside)});
    if (!args) return call.reply.reject(std::move(args).error());
    off_lane(std::move(call), [a = std::move(*args)]() -> core::Result<value> {
      auto r = baseline_restore(a.snapshot, a.path, a.workspace_roots, a.allow_outside);
      if (!r) return core::err(std::move(r).error());
      return value(*r);
    });
  });

  bodies.add("baseline_read_text", [](CommandCall call) {
    using A = SnapshotArgs;
    auto args = core::read_args<A>(call, {core::arg_field("snapshot", &A::snapshot),
                                          core::arg_field("maxBytes", &A::max_bytes)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto r = baseline_read_text(args->snapshot, args->max_bytes);
    if (!r) return call.reply.reject(std::move(r).error());
    core::json::object o;
    o["status"] = r->status;
    o["text"] = r->text;
    o["bytes"] = r->bytes;
    call.reply.resolve(std::move(o));
  });

  bodies.add("baseline_purge", [](CommandCall call) {
    using R = PurgeRequest;
    auto req = core::read_args<R>(call, {core::arg_field("conversationId", &R::conversation_id),
                                         core::arg_field("messageIds", &R::message_ids),
                                         core::arg_field_or_default("all", &R::all)});
    if (!req) return call.reply.reject(std::move(req).error());
    auto r = baseline_purge(*req);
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
