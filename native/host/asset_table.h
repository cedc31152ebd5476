// The embedded web build: look-up of a request path with the single-page
// fallback, decompression on demand, and the script hashes for the policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/asset_blob.h"

namespace qv::host {

struct Asset {
  std::string key;   // the key that answered
  std::string mime;
  std::string bytes; // decompressed
  bool is_html() const;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<core::PackedFile> files);
  // The table compiled into this program (empty when the web half was not built).
  static const AssetTable& embedded();

  // The request path as the web view gives it ("/settings", "/assets/x.js"):
  // the file, else the page for every path that names no file.
  std::optional<Asset> serve(std::string_view request_path) const;
  std::optional<std::string> decompressed(std::string_view key) const;
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  bool empty() const { return files_.empty(); }

 private:
  std::unordered_map<std::string, std::string> files_;  // key -> compressed
  std::vector<std::string> script_hashes_;
};

std::string mime_for_key(std::string_view key);
std::string percent_decode(std::string_view s);

}  // namespace qv::host
