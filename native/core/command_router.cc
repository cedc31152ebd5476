/*
 * Finds the kind and body of a named command and runs the body where its kind calls for.
 * CommandDispatcher::submit picks the thread, then command_router refuses disallowed remote calls,
 * looks the name up and either runs the body or rejects the call. Names are sought in the fixed
 * command table first, then among the extras in CommandBodies. Registration has to be over before
 * calls arrive, since the containers are read without a lock.
 */
#include "core/command_router.h"

#include "core/args.h"
#include "core/command_error.h"
#include "core/remote_callers.h"

namespace qv::core {
namespace {

const CommandInfo* lookup(std::string_view name, const CommandBodies& bodies) {
  if (const CommandInfo* c = find_command(name)) return c;
  return bodies.find_extra(name);
}

bool bypasses_lane(std::string_view name) {
  return name == "native_cancel" || name == "model_fetch_cancel" || name == "shell_cancel";
}

// Reads the router's own arguments in order; the first failure answers.
bool read_router_args(CommandCall& call) {
  // The values read here are discarded; the pass only makes a bad argument answer the call before
  // a body runs, or before the not-built text.
  for (const RouterArgSpec& a : router_arm_args(call.name)) {
    std::string failure;
    switch (a.kind) {
      case RouterArg::Text:
        if (auto r = arg_string(call, a.key); !r) failure = std::move(r).error();
        break;
      case RouterArg::OptionalText:
        if (auto r = arg_optional_string(call, a.key); !r) failure = std::move(r).error();
        break;
      case RouterArg::Unsigned:
        if (auto r = arg_u64(call, a.key); !r) failure = std::move(r).error();
        break;
    }
    if (!failure.empty()) {
      call.reply.reject(std::move(failure));
      return false;
    }
  }
  return true;
}

}  // namespace

bool CommandBodies::add(std::string_view name, CommandBody body) {
  if (!find_command(name) || bodies_.count(std::string(name))) return false;
  bodies_.emplace(std::string(name), std::move(body));
  return true;
}

bool CommandBodies::add_extra(std::string_view name, CommandKind kind, CommandBody body) {
  if (find_command(name) || bodies_.count(std::string(name))) return false;
  Extra& e = extra_.emplace_back();
  e.name = std::string(name);
  e.info = CommandInfo{e.name, kind};
  bodies_.emplace(e.name, std::move(body));
  return true;
}

const CommandBody* CommandBodies::find(std::string_view name) const {
  auto it = bodies_.find(std::string(name));
  return it == bodies_.end() ? nullptr : &it->second;
}

const CommandInfo* CommandBodies::find_extra(std::string_view name) const {
  for (const Extra& e : extra_) {
    if (e.name == name) return &e.info;
  }
  return nullptr;
}

std::vector<std::string> CommandBodies::names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : bodies_) out.push_back(k);
  return out;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string not_built_text(std::string_view name) {
  return coded_error(CommandErrorCode::NOT_SUPPORTED,
                     "this build does not provide the command yet: " + std::string(name));
}

bool command_router(CommandCall& call, const CommandBodies& bodies, Runtime& rt) {
  // Checked ahead of the lookup, so a remote caller gets the refusal, and the result is true, even
  // when a disallowed name does not exist.
  if (is_remote_call(call) && !remote_command_allowed(call.name)) {
    call.reply.reject(remote_refusal_text(call.name));
    return true;
  }
  const CommandInfo* info = lookup(call.name, bodies);
  if (!info) return false;
  const CommandBody* body = bodies.find(call.name);
  switch (info->kind) {
    case CommandKind::Synchronous:
      if (body) (*body)(std::move(call));
      else call.reply.reject(not_built_text(call.name));
      return true;
    case CommandKind::Router:
      if (!read_router_args(call)) return true;
      if (body) (*body)(std::move(call));
      else call.reply.reject(not_built_text(call.name));
      return true;
    case CommandKind::Asynchronous:
      if (!body) {
        call.reply.reject(not_built_text(call.name));
        return true;
      }
      // Moving the call leaves the caller's reply empty, which counts as answered. The body is
      // captured by pointer, so the CommandBodies must outlive the posted task; later additions do
      // not move it, as unordered_map keeps its elements in place.
      rt.post_async([body, c = std::move(call)]() mutable { (*body)(std::move(c)); });
      return true;
  }
  return true;
}

void CommandDispatcher::submit(CommandCall call) {
  const CommandInfo* info = lookup(call.name, bodies_);
  if (!info) {
    call.reply.reject(not_found_text(call.name));
    return;
  }
  if (info->kind == CommandKind::Asynchronous || bypasses_lane(call.name)) {
    command_router(call, bodies_, rt_);
    return;
  }
  // The task looks the name up again when it runs, and the dispatcher must still exist then. The
  // returned bool can be ignored because submit has already found the name.
  rt_.post_lane([this, c = std::move(call)]() mutable { command_router(c, bodies_, rt_); });
}

}  // namespace qv::core
