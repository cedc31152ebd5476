// The embedded web build: look-up of a request path with the single-page
// fallback, decompression on demand, and the script hashes for the policy.
#pragma once

#include <cstdint>
#include <deque>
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
  // A table that keeps its own copy of the files.
  explicit AssetTable(std::vector<core::PackedFile> files);
  // A table over a blob that outlives it; nothing is copied, so only the files
  // that are served are ever read.
  static AssetTable over(std::string_view blob);
  // Entries point into the owned storage or the blob: a copy would point into
  // another table's, so tables only move.
  AssetTable(const AssetTable&) = delete;
  AssetTable& operator=(const AssetTable&) = delete;
  AssetTable(AssetTable&&) = default;
  AssetTable& operator=(AssetTable&&) = default;
  // The table compiled into this program (empty when the web half was not built).
  static const AssetTable& embedded();

  // The request path as the web view gives it ("/settings", "/assets/x.js"):
  // the file, else the page for every path that names no file.
  std::optional<Asset> serve(std::string_view request_path) const;
  std::optional<std::string> decompressed(std::string_view key) const;
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  bool empty() const { return files_.empty(); }

 private:
  struct Packed {
    std::string_view compressed;
    std::uint32_t size;
  };
  std::unordered_map<std::string, Packed> files_;
  std::deque<std::string> owned_;  // a deque keeps its elements in place as it grows
  // The program's own blob only (its pages are read-only file data), whose
  // pages are let go again after each read.
  std::string_view release_after_read_;
  std::vector<std::string> script_hashes_;
};

std::string mime_for_key(std::string_view key);
std::string percent_decode(std::string_view s);

}  // namespace qv::host
