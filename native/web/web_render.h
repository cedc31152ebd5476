// Headless rendering of a public page in the machine's Chromium-family
// browser, with a throw-away profile and a guarded proxy as its only way out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/result.h"

namespace qv::web {

inline constexpr std::uint64_t kMaxRenderOutput = 32ull * 1024 * 1024;

struct RenderOptions {
  core::Clock* clock = nullptr;  // the system clock when null
  std::chrono::milliseconds limit{40000};
};

// The serialised DOM as the browser printed it (not trimmed), or the
// rejection text. Blocking.
core::Result<std::string> web_render_dom(const std::string& url, const RenderOptions& options = {});

}  // namespace qv::web
