#include "host/asset_table.h"

#include <algorithm>

namespace qv::host {

extern "C" {
extern const unsigned char qv_host_assets_start[];
extern const unsigned char qv_host_assets_end[];
}

bool Asset::is_html() const { return key.size() >= 5 && key.compare(key.size() - 5, 5, ".html") == 0; }

AssetTable::AssetTable(std::vector<core::PackedFile> files) {
  for (auto& f : files) {
    if (!f.script_hash.empty()) script_hashes_.push_back(f.script_hash);
    files_.emplace(std::move(f.key), std::move(f.compressed));
  }
}

const AssetTable& AssetTable::embedded() {
  static const AssetTable table = [] {
    std::string_view blob(reinterpret_cast<const char*>(qv_host_assets_start),
                          static_cast<std::size_t>(qv_host_assets_end - qv_host_assets_start));
    auto files = core::decode_asset_blob(blob);
    return files ? AssetTable(std::move(*files)) : AssetTable();
  }();
  return table;
}

std::string percent_decode(std::string_view s) {
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hexval(s[i + 1]), lo = hexval(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string mime_for_key(std::string_view key) {
  auto dot = key.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(key.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html"},       {"js", "text/javascript"},  {"mjs", "text/javascript"},
      {"css", "text/css"},         {"json", "application/json"}, {"png", "image/png"},
      {"svg", "image/svg+xml"},    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"},     {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},     {"woff", "font/woff"},      {"ttf", "font/ttf"},
      {"txt", "text/plain"},       {"wasm", "application/wasm"}, {"map", "application/json"},
  };
  for (auto& [e, t] : kTypes) {
    if (ext == e) return t;
  }
  return "application/octet-stream";
}

std::optional<std::string> AssetTable::decompressed(std::string_view key) const {
  auto it = files_.find(std::string(key));
  if (it == files_.end()) return std::nullopt;
  return core::decompress_packed(it->second);
}

std::optional<Asset> AssetTable::serve(std::string_view request_path) const {
  std::string_view p = request_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::string key = "/" + path;
  for (const std::string& k : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (!files_.count(k)) continue;
    auto bytes = decompressed(k);
    if (!bytes) return std::nullopt;
    return Asset{k, mime_for_key(k), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace qv::host
