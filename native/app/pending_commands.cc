#include "app/pending_commands.h"

#include <array>

namespace qv::app {
namespace {

// Commands whose bodies this build does not have yet. Each answers
// "NOT_SUPPORTED: this build does not provide the command yet: <name>".
// Whoever builds a body registers it in command_bodies.cc and takes its name
// off this list; a test keeps the two in step.
constexpr std::array<std::string_view, 0> kPending{};

}  // namespace

std::span<const std::string_view> commands_not_yet_built() { return kPending; }

}  // namespace qv::app
