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

// The keys of the search commands; each reads its own, in order.
struct SearchArgs : GrepOptions {
  std::string root;
  std::string pattern;
  std::optional<std::string> cancel_id;
};

// A grep option, filled in the options part of the arguments.
template <class M>
core::ArgField<SearchArgs> option(std::string_view key, M GrepOptions::*member) {
  return core::arg_field<SearchArgs, M>(key, member);
}

}  // namespace

void register_search_commands(core::CommandBodies& bodies) {
  bodies.add("workspace_grep", [](CommandCall call) {
    using A = SearchArgs;
    auto args = core::read_args<A>(
        call, {core::arg_field("root", &A::root), core::arg_field("pattern", &A::pattern),
               option("path", &GrepOptions::path), option("glob", &GrepOptions::glob),
               option("fileType", &GrepOptions::file_type), option("caseInsensitive", &GrepOptions::case_insensitive),
               option("multiline", &GrepOptions::multiline), option("beforeContext", &GrepOptions::before_context),
               option("afterContext", &GrepOptions::after_context), option("outputMode", &GrepOptions::output_mode),
               option("headLimit", &GrepOptions::head_limit),
               option("maxOutputBytes", &GrepOptions::max_output_bytes), core::arg_field("cancelId", &A::cancel_id)});
    if (!args) return call.reply.reject(std::move(args).error());
    std::optional<std::string> cancel_id = args->cancel_id;
    run_blocking(std::move(call), cancel_id,
                 [root = std::move(args->root), pattern = std::move(args->pattern),
                  o = GrepOptions(std::move(*args))](const std::shared_ptr<core::CancelToken>& token)
                     -> core::Result<core::json::value> {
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
    using A = SearchArgs;
    auto args = core::read_args<A>(call, {core::arg_field("root", &A::root), core::arg_field("pattern", &A::pattern),
                                          option("path", &GrepOptions::path), core::arg_field("cancelId", &A::cancel_id)});
    if (!args) return call.reply.reject(std::move(args).error());
    run_blocking(std::move(call), args->cancel_id,
                 [root = std::move(args->root), pattern = std::move(args->pattern),
                  path = std::move(args->path)](const std::shared_ptr<core::CancelToken>& token) {
                   return to_json_result(glob_blocking(root, pattern, path, token), &file_list_json);
                 });
  });

  bodies.add("workspace_file_index", [](CommandCall call) {
    using A = SearchArgs;
    auto args = core::read_args<A>(call, {core::arg_field("root", &A::root), core::arg_field("cancelId", &A::cancel_id)});
    if (!args) return call.reply.reject(std::move(args).error());
    run_blocking(std::move(call), args->cancel_id,
                 [root = std::move(args->root)](const std::shared_ptr<core::CancelToken>& token) {
                   return to_json_result(file_index_blocking(root, token), &file_list_json);
                 });
  });
}

}  // namespace qv::workspace
