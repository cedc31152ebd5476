// Routing of named command calls to their bodies.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/command_call.h"
#include "core/command_table.h"
#include "core/runtime.h"

namespace qv::core {

// A command body answers `call.reply` exactly once. Synchronous and
// router-answered bodies run on the ordered lane; asynchronous bodies run on
// the asio pool and hand blocking work to the blocking pool.
using CommandBody = std::function<void(CommandCall call)>;

class CommandBodies {
 public:
  // Registers the body of one of the 165 commands (or, in the test host, a
  // test-only command with its kind). Answers false for a name that is
  // neither, or one registered twice.
  bool add(std::string_view name, CommandBody body);
  bool add_extra(std::string_view name, CommandKind kind, CommandBody body);

  const CommandBody* find(std::string_view name) const;
  const CommandInfo* find_extra(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Extra {
    std::string name;
    CommandInfo info;
  };
  std::unordered_map<std::string, CommandBody> bodies_;
  std::deque<Extra> extra_;  // a deque keeps each entry (and its name) in place
};

// Hands one call to its body. False for an unknown name: the call is left
// unanswered for the shell, which rejects it with `not_found_text`.
// Synchronous and router-answered bodies run inline (the caller is the lane);
// asynchronous bodies are posted to the runtime's pool.
bool command_router(CommandCall& call, const CommandBodies& bodies, Runtime& rt);

std::string not_found_text(std::string_view name);

// The rejection of a command whose body this build does not have yet.
std::string not_built_text(std::string_view name);

// Decides the thread of each call: the ordered lane for synchronous and
// router-answered commands, the pool for asynchronous ones, and the caller's
// own thread for the cancel commands, which must never queue behind the work
// they cancel.
class CommandDispatcher {
 public:
  CommandDispatcher(const CommandBodies& bodies, Runtime& rt) : bodies_(bodies), rt_(rt) {}
  void submit(CommandCall call);

 private:
  const CommandBodies& bodies_;
  Runtime& rt_;
};

}  // namespace qv::core
