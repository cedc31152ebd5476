// How the web view paints: on the GPU (the engine's default) or with the
// CPU. The engine paints GPU layers on its page thread, the one that also
// runs the page's scripts, and paints CPU layers on a pool of threads. Where
// GL can only be a software rasterizer (no GPU render node, or Mesa told to
// rasterize in software), "GPU" painting is CPU work on the page thread, so
// the view paints with the CPU instead. Kept free of GTK so every rule is
// tested.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::host {

// The engine's own switch; a value the user set is left as it is.
inline constexpr std::string_view kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

struct PaintingFacts {
  // Reads an environment variable (nothing when unset).
  std::function<std::optional<std::string>(std::string_view)> env;
  // Whether the machine has a GPU render node ("/dev/dri/renderD*").
  bool has_render_node = false;
};

// True when GL on this machine is a software rasterizer.
bool software_gl(const PaintingFacts& facts);

// True when the view should be told to paint with the CPU: GL is software
// and the user has not chosen either way.
bool should_paint_on_cpu(const PaintingFacts& facts);

// This process's facts: its environment and /dev/dri.
PaintingFacts current_painting_facts();

// Sets the engine's switch when should_paint_on_cpu says so. Call before the
// first web view exists (its web process inherits the environment) and
// before other threads start (it calls setenv).
void choose_painting();

}  // namespace qv::host
