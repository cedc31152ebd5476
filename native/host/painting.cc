#include "host/painting.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace qv::host {
namespace {

// Mesa's reading of a yes/no variable: "1", "y", "yes", "true" (any case).
bool mesa_true(const std::optional<std::string>& v) {
  if (!v) return false;
  std::string s = *v;
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s == "1" || s == "y" || s == "yes" || s == "true";
}

bool software_driver(const std::optional<std::string>& v) {
  return v && (*v == "llvmpipe" || *v == "softpipe" || *v == "swr");
}

}  // namespace

bool software_gl(const PaintingFacts& facts) {
  auto env = [&](std::string_view name) { return facts.env ? facts.env(name) : std::nullopt; };
  return !facts.has_render_node || mesa_true(env("LIBGL_ALWAYS_SOFTWARE")) || software_driver(env("GALLIUM_DRIVER"));
}

bool should_paint_on_cpu(const PaintingFacts& facts) {
  if (facts.env && facts.env(kCpuPaintingVariable)) return false;
  return software_gl(facts);
}

PaintingFacts current_painting_facts() {
  PaintingFacts f;
  f.env = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) {
      f.has_render_node = true;
      break;
    }
  }
  return f;
}

void choose_painting() {
  if (should_paint_on_cpu(current_painting_facts())) ::setenv(std::string(kCpuPaintingVariable).c_str(), "1", 0);
}

}  // namespace qv::host
