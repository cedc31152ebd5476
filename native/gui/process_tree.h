// The process tree as /proc shows it: who started whom. Accessibility
// objects are served by whichever process holds the bus connection (a
// browser engine's web process, an embedded plug-in); the application a
// user sees is the one that owns the top-level window.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace qv::gui {

using ParentOf = std::function<std::optional<std::uint32_t>(std::uint32_t)>;

// The parent of `pid`, none when it is gone.
std::optional<std::uint32_t> parent_pid(std::uint32_t pid);

// Whether `pid` is `ancestor` or one of its descendants.
bool is_same_or_descendant(std::uint32_t pid, std::uint32_t ancestor, const ParentOf& parent_of = parent_pid);

}  // namespace qv::gui
