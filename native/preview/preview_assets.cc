#include "preview/preview_assets.h"

#include "core/asset_blob.h"

namespace qv::preview {

extern "C" {
extern const unsigned char qv_preview_assets_start[];
extern const unsigned char qv_preview_assets_end[];
}

namespace {

std::string trimmed(std::string s) {
  auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

const std::string* PreviewAssets::kit(std::string_view file) const {
  for (const auto& [name, text] : kits) {
    if (name == file) return &text;
  }
  return nullptr;
}

std::optional<PreviewAssets> decode_preview_assets(std::string_view blob) {
  auto files = core::decode_asset_blob(blob);
  if (!files) return std::nullopt;
  PreviewAssets out;
  auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& f : *files) {
      if (f.key == key) return core::decompress_packed(f.compressed, f.size);
    }
    return std::nullopt;
  };
  if (auto boot = text_of("/boot.js")) out.bootstrap = std::move(*boot);
  for (std::string_view file : kUiKitFiles) {
    if (auto text = text_of("/ui/" + std::string(file))) out.kits.emplace_back(std::string(file), std::move(*text));
  }
  if (!out.kits.empty()) {
    if (auto hash = text_of("/ui/hash.txt")) out.kit_hash = trimmed(std::move(*hash));
  }
  return out;
}

const PreviewAssets& embedded_preview_assets() {
  static const PreviewAssets assets = [] {
    std::string_view blob(reinterpret_cast<const char*>(qv_preview_assets_start),
                          static_cast<std::size_t>(qv_preview_assets_end - qv_preview_assets_start));
    auto decoded = decode_preview_assets(blob);
    return decoded ? std::move(*decoded) : PreviewAssets{};
  }();
  return assets;
}

}  // namespace qv::preview
