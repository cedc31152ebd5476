// The on-disk form of an embedded web build (the page, the preview scripts):
// written by the asset packer at build time, read at start. Keys are
// "/"-rooted paths; values are brotli-compressed with their original size
// (decoded in one pass into a buffer of that size); every script carries its
// CSP hash source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::core {

struct PackedFile {
  std::string key;
  std::string raw;          // packer only
  std::string compressed;
  std::string script_hash;  // "'sha256-<base64>'" for scripts, empty otherwise
  std::uint32_t size = 0;   // of the original bytes
};

// One packed file read in place: views into the blob, valid while the blob is.
struct PackedEntry {
  std::string_view key;
  std::string_view compressed;
  std::string_view script_hash;
  std::uint32_t size = 0;
};

std::string encode_asset_blob(const std::vector<PackedFile>& files);
// The blob's entries without copying their bytes (a program's embedded blob
// lives as long as the program); nothing for a truncated or foreign blob.
std::optional<std::vector<PackedEntry>> index_asset_blob(std::string_view blob);
// Nothing for a truncated or foreign blob.
std::optional<std::vector<PackedFile>> decode_asset_blob(std::string_view blob);

// "'sha256-" + standard base64 of the digest + "'".
std::string csp_hash_source(std::string_view sha256_digest);
std::string hex(std::string_view bytes);

// The blob format's name, first in every blob; the packer's up-to-date stamp
// covers it, so a build never keeps a blob of an older format.
inline constexpr std::string_view kAssetBlobMagic = "QVA2";

// The original bytes of one packed value of `size` bytes; nothing when it
// does not decode or decodes to any other size.
std::optional<std::string> decompress_packed(std::string_view compressed, std::size_t size);

}  // namespace qv::core
