// The scripts compiled into the program for preview frames: the bootstrap
// and the UI-kit bundles, packed from the web half's preview build.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::preview {

// The kit files in their fixed order.
inline constexpr std::array<std::string_view, 3> kUiKitFiles = {"core.js", "icons.js", "charts.js"};

struct PreviewAssets {
  std::string bootstrap;
  // The kit version id the page uses in kit addresses; empty when this build
  // carries no kit.
  std::string kit_hash;
  // (file name, text) in kUiKitFiles order; only the bundles the build made.
  std::vector<std::pair<std::string, std::string>> kits;

  const std::string* kit(std::string_view file) const;
};

// Decoded once from the embedded blob.
const PreviewAssets& embedded_preview_assets();

// The assets of one packed blob (keys "/boot.js", "/ui/<file>",
// "/ui/hash.txt"); nothing for a foreign or corrupt blob.
std::optional<PreviewAssets> decode_preview_assets(std::string_view blob);

}  // namespace qv::preview
