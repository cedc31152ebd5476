#include "workspace/search_commands.h"

#include <exception>

#include "core/args.h"
#include "core/cancel_registry.h"
#include "workspace/file_index.h"
#include "workspace/grep_engine.h"

namespace qv::workspace {

using core::CommandCall;

namespace {

// The runtime's description of a failed blocking task, without the prefix the
// generic helper adds.
std::string failed_task_text(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
  }
  return "<non-string payload>";
}

// Runs `work` on the blocking pool with the call's cancel scope; the cancel id
// is released before the answer leaves, so a caller that saw the answer never
// finds the id still registered.
template <class Work>
void run_blocking(CommandCall call, std::optional<std::string> cancel_id, Work work) {
  auto scope = std::make_shared<core::CancelScope>(core::CancelRegistry::global().cancel_token_for(cancel_id));
  core::Runtime* rt = core::Runtime::current();
  auto job = [call = std::move(call), scope, work = std::move(work)]() mutable {
    std::optional<core::Result<core::json::value>> answer;
    try {
      answer.emplace(work(scope->token()));
    } catch (...) {
      answer.emplace(core::err(failed_task_text(std::current_exception())));
    }
    *scope = core::CancelScope();
    if (answer->ok()) call.reply.resolve(std::move(answer->value()));
    else call.reply.reject(std::move(*answer).error());
  };
  if (rt) rt->spawn_blocking(std::move(job));
  else job();
}

template <class T>
core::Result<core::json::value> to_json_result(core::Result<T> r, core::json::value (*conv)(const T&)) {
  if (!r) return core::err(std::move(r).error());
  return conv(*r);
}

}  // namespace

void register_search_commands(core::CommandBodies& bodies) {
  bodies.add("workspace_grep", [](CommandCall call) {
    auto root = core::arg_string(call, "root");
    if (!root) return call.reply.reject(std::move(root).error());
    auto pattern = core::arg_string(call, "pattern");
    if (!pattern) return call.reply.reject(std::move(pattern).error());
    GrepOptions o;
    auto str = [&](const char* key, std::optional<std::string>& into) {
      auto v = core::arg_optional_string(call, key);
      if (!v) return std::optional<std::string>(std::move(v).error());
      into = std::move(*v);
      return std::optional<std::string>();
    };
    auto u64 = [&](const char* key, std::optional<std::uint64_t>& into) {
      auto v = core::arg_optional_u64(call, key);
      if (!v) return std::optional<std::string>(std::move(v).error());
      into = *v;
      return std::optional<std::string>();
    };
    auto flag = [&](const char* key, std::optional<bool>& into) {
      auto v = core::arg_optional_bool(call, key);
      if (!v) return std::optional<std::string>(std::move(v).error());
      into = *v;
      return std::optional<std::string>();
    };
    std::optional<std::string> cancel_id;
    for (auto fault : {str("path", o.path), str("glob", o.glob), str("fileType", o.file_type),
                       flag("caseInsensitive", o.case_insensitive), flag("multiline", o.multiline),
                       u64("beforeContext", o.before_context), u64("afterContext", o.after_context),
                       str("outputMode", o.output_mode), u64("headLimit", o.head_limit),
                       u64("maxOutputBytes", o.max_output_bytes), str("cancelId", cancel_id)}) {
      if (fault) return call.reply.reject(std::move(*fault));
    }
    run_blocking(std::move(call), cancel_id,
                 [root = std::move(*root), pattern = std::move(*pattern),
                  o = std::move(o)](const std::shared_ptr<core::CancelToken>& token) -> core::Result<core::json::value> {
                   core::Result<GrepResult> r = core::err("");
                   bool cancelled;
                   {
                     core::CancelSlotGuard slot(token);
                     r = workspace_grep_run(root, pattern, o);
                     cancelled = core::current_token_cancelled();
                   }
                   if (cancelled) return core::err("cancelled");
                   return to_json_result(std::move(r), &grep_result_json);
                 });
  });

  bodies.add("workspace_glob", [](CommandCall call) {
    auto root = core::arg_string(call, "root");
    if (!root) return call.reply.reject(std::move(root).error());
    auto pattern = core::arg_string(call, "pattern");
    if (!pattern) return call.reply.reject(std::move(pattern).error());
    auto path = core::arg_optional_string(call, "path");
    if (!path) return call.reply.reject(std::move(path).error());
    auto cancel_id = core::arg_optional_string(call, "cancelId");
    if (!cancel_id) return call.reply.reject(std::move(cancel_id).error());
    run_blocking(std::move(call), *cancel_id,
                 [root = std::move(*root), pattern = std::move(*pattern),
                  path = std::move(*path)](const std::shared_ptr<core::CancelToken>& token) {
                   return to_json_result(glob_blocking(root, pattern, path, token), &file_list_json);
                 });
  });

  bodies.add("workspace_file_index", [](CommandCall call) {
    auto root = core::arg_string(call, "root");
    if (!root) return call.reply.reject(std::move(root).error());
    auto cancel_id = core::arg_optional_string(call, "cancelId");
    if (!cancel_id) return call.reply.reject(std::move(cancel_id).error());
    run_blocking(std::move(call), *cancel_id,
                 [root = std::move(*root)](const std::shared_ptr<core::CancelToken>& token) {
                   return to_json_result(file_index_blocking(root, token), &file_list_json);
                 });
  });
}

}  // namespace qv::workspace
