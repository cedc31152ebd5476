#include "workbench/open_commands.h"

#include <sys/stat.h>

#include "core/args.h"
#include "core/command_error.h"

namespace qv::workbench {
namespace {

using core::CommandCall;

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

}  // namespace

void register_open_commands(core::CommandBodies& bodies, platform::Opener& opener) {
  add_path_command(bodies, "open_path", [&opener](const std::string& path) { return opener.open_path(path); });
  add_path_command(bodies, "reveal_path", [&opener](const std::string& path) { return opener.reveal_path(path); });
}

}  // namespace qv::workbench
