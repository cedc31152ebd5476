// The accessibility snapshot: an application's tree as indented lines, each
// actionable element carrying a reference that later commands accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "gui/gui_env.h"

namespace qv::gui {

struct SnapshotArgs {
  std::optional<std::string> app;
  std::optional<std::uint32_t> pid;
  std::optional<bool> interactive_only;
  std::optional<std::uint64_t> max_depth;
  std::optional<std::uint64_t> max_chars;
  std::optional<std::string> query;
  std::optional<std::string> window;
  std::optional<bool> ocr;
  std::optional<std::string> ref;
  std::optional<std::uint64_t> offset;
};

struct GuiSnapshot {
  std::uint64_t other_windows = 0;
  std::string app;
  std::optional<std::uint32_t> pid;
  std::string text;
  std::uint64_t refs = 0;
  std::uint64_t editable = 0;
  std::uint64_t windows = 0;
  std::uint64_t window_refs = 0;
  bool truncated = false;
  std::uint64_t total_chars = 0;
  bool element_cap = false;
  bool modal = false;
  std::vector<std::string> readouts;
};

inline constexpr std::uint64_t kElementCap = 500;
inline constexpr std::chrono::milliseconds kWalkBudget{2500};

core::Result<GuiSnapshot> build_ax_snapshot(GuiEnv& env, const SnapshotArgs& args);
core::json::object snapshot_record(const GuiSnapshot& s);

// A snapshot line tree, rendered with folding (exposed for tests).
struct SnapshotNode {
  std::string line;
  std::vector<SnapshotNode> children;
  std::optional<std::string> ref;
};
std::string render_snapshot_nodes(const std::vector<SnapshotNode>& nodes, std::size_t depth, std::size_t fold_level);
std::size_t snapshot_tree_depth(const std::vector<SnapshotNode>& nodes);

}  // namespace qv::gui
