#include "host/painting.h"

#include <gtest/gtest.h>

#include <map>

namespace qv::host {
namespace {

PaintingFacts facts(std::map<std::string, std::string> vars, bool render_node) {
  PaintingFacts f;
  f.env = [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  f.has_render_node = render_node;
  return f;
}

TEST(Painting, CpuOnlyWhereGlIsSoftwareAndTheUserHasNotChosen) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    bool render_node;
    bool cpu;
  };
  const Case cases[] = {
      {"a GPU and nothing set", {}, true, false},
      {"no render node", {}, false, true},
      {"Mesa told to rasterize in software", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, true},
      {"the same, spelt true", {{"LIBGL_ALWAYS_SOFTWARE", "TRUE"}}, true, true},
      {"software turned off", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, false},
      {"an empty value", {{"LIBGL_ALWAYS_SOFTWARE", ""}}, true, false},
      {"the llvmpipe driver", {{"GALLIUM_DRIVER", "llvmpipe"}}, true, true},
      {"the softpipe driver", {{"GALLIUM_DRIVER", "softpipe"}}, true, true},
      {"a hardware driver", {{"GALLIUM_DRIVER", "radeonsi"}}, true, false},
      {"the user chose the GPU", {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, false, false},
      {"the user chose the CPU", {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_paint_on_cpu(facts(c.vars, c.render_node)), c.cpu) << c.what;
  }
}

TEST(Painting, SoftwareGlIsReportedWhateverTheUserChose) {
  EXPECT_TRUE(software_gl(facts({{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}}, false)));
  EXPECT_FALSE(software_gl(facts({}, true)));
  // No way to read the environment: only the render node decides.
  PaintingFacts bare;
  bare.has_render_node = false;
  EXPECT_TRUE(should_paint_on_cpu(bare));
}

}  // namespace
}  // namespace qv::host
