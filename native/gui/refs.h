// Element keys and turning a reference back into the live element: by its
// stored path, by its key, or by role and label; plus the value read-back
// after an action and the hit test over recorded elements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "gui/gui_env.h"

namespace qv::gui {

inline constexpr std::uint64_t kRootElementKey = 0x9e3779b97f4a7c15ULL;
inline constexpr std::uint32_t kSearchBudget = 20000;

// One key per child, from the parent's key, each child's role, label and
// how many earlier siblings share both.
std::vector<std::uint64_t> child_element_keys(std::uint64_t parent, const std::vector<AxElement>& children);

core::Result<AxElement> resolve_ref(GuiEnv& env, std::string_view ref);

enum class ValueCheckKind { Verified, Mismatch, Unchanged, Unreadable };
struct ValueCheck {
  ValueCheckKind kind = ValueCheckKind::Unreadable;
  std::string read;  // with Mismatch
};
ValueCheck verify_value_after_action(GuiEnv& env, const std::optional<std::string>& before, std::string_view ref,
                                     std::string_view expected, std::string_view action);

// The first visible element (not a window or application) whose name, value
// or description holds `needle` (lower case); `budget` elements at most.
std::optional<AxElement> find_element_with_text(GuiEnv& env, const AxElement& root, const std::string& needle,
                                                std::uint64_t& budget);

}  // namespace qv::gui
