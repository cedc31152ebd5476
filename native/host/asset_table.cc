#include "host/asset_table.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace qv::host {

extern "C" {
extern const unsigned char qv_host_assets_start[];
extern const unsigned char qv_host_assets_end[];
}

namespace {

// Unmaps the whole pages inside `bytes` from this process. Only for read-only
// data of the program file: the kernel maps them again from the page cache on
// the next read, so the sole effect is that pages read once (the index, a file
// served at start) stop counting towards the resident size.
void release_pages(std::string_view bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t from = (start + page - 1) & ~(page - 1);
  const std::uintptr_t to = (start + bytes.size()) & ~(page - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace

bool Asset::is_html() const { return key.size() >= 5 && key.compare(key.size() - 5, 5, ".html") == 0; }

AssetTable::AssetTable(std::vector<core::PackedFile> files) {
  for (auto& f : files) {
    if (!f.script_hash.empty()) script_hashes_.push_back(f.script_hash);
    files_.emplace(std::move(f.key), Packed{owned_.emplace_back(std::move(f.compressed)), f.size});
  }
}

AssetTable AssetTable::over(std::string_view blob) {
  AssetTable table;
  auto entries = core::index_asset_blob(blob);
  if (!entries) return table;
  for (const auto& e : *entries) {
    if (!e.script_hash.empty()) table.script_hashes_.emplace_back(e.script_hash);
    table.files_.emplace(std::string(e.key), Packed{e.compressed, e.size});
  }
  return table;
}

const AssetTable& AssetTable::embedded() {
  static const AssetTable table = [] {
    const std::string_view blob(reinterpret_cast<const char*>(qv_host_assets_start),
                                static_cast<std::size_t>(qv_host_assets_end - qv_host_assets_start));
    AssetTable t = over(blob);
    // Reading the index faults in most of the blob (the kernel maps the pages
    // around each entry's header); only the files served are needed later.
    t.release_after_read_ = blob;
    release_pages(blob);
    return t;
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
  auto bytes = core::decompress_packed(it->second.compressed, it->second.size);
  // The whole blob: the kernel mapped up to 64 KB around each page the decoder
  // touched, into the files beside this one.
  if (!release_after_read_.empty()) release_pages(release_after_read_);
  return bytes;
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
