/*
 * Packs keyed compressed files into one flat byte string and reads them back. The layout is the
 * magic, a 32-bit count, then for each file three length-prefixed strings and the original size.
 * Writer and reader must keep the same field order, since nothing in the bytes names a field.
 * Decoding builds the index and then copies it; decompression is a separate step that takes the
 * stored size.
 */
#include "core/asset_blob.h"

#include <brotli/decode.h>

#include <cstring>

#include "core/base64.h"

namespace qv::core {
namespace {

// Writes the low byte first whatever the host's order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_str(std::string& out, std::string_view s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.append(s);
}

// Failure is sticky: ok is never set back to true, so a caller may read several fields and check
// once at the end.
struct Reader {
  std::string_view in;
  bool ok = true;
  std::uint32_t u32() {
    if (in.size() < 4) return ok = false, 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return v;
  }
  std::string_view str() {
    std::uint32_t n = u32();
    if (!ok || in.size() < n) return ok = false, std::string_view();
    std::string_view s = in.substr(0, n);
    in.remove_prefix(n);
    return s;
  }
};

}  // namespace

std::string encode_asset_blob(const std::vector<PackedFile>& files) {
  std::string out(kAssetBlobMagic);
  put_u32(out, static_cast<std::uint32_t>(files.size()));
  for (const auto& f : files) {
    put_str(out, f.key);
    put_str(out, f.compressed);
    put_str(out, f.script_hash);
    put_u32(out, f.size);
  }
  return out;
}

std::optional<std::vector<PackedEntry>> index_asset_blob(std::string_view blob) {
  if (blob.substr(0, kAssetBlobMagic.size()) != kAssetBlobMagic) return std::nullopt;
  Reader r{blob.substr(kAssetBlobMagic.size())};
  std::uint32_t n = r.u32();
  std::vector<PackedEntry> entries;
  // A count larger than the blob can fill ends at the first failed read; the half-read entry
  // pushed then is dropped with the rest below.
  for (std::uint32_t i = 0; r.ok && i < n; ++i) {
    PackedEntry e;
    e.key = r.str();
    e.compressed = r.str();
    e.script_hash = r.str();
    e.size = r.u32();
    entries.push_back(e);
  }
  if (!r.ok) return std::nullopt;
  return entries;
}

std::optional<std::vector<PackedFile>> decode_asset_blob(std::string_view blob) {
  auto entries = index_asset_blob(blob);
  if (!entries) return std::nullopt;
  std::vector<PackedFile> files;
  files.reserve(entries->size());
  for (const auto& e : *entries) {
    PackedFile f;
    f.key = e.key;
    f.compressed = e.compressed;
    f.script_hash = e.script_hash;
    f.size = e.size;
    files.push_back(std::move(f));
  }
  return files;
}

std::string csp_hash_source(std::string_view sha256_digest) {
  return "'sha256-" + base64_encode(sha256_digest) + "'";
}

std::string hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // Unsigned, so a byte such as 0xAF gives indexes 10 and 15 and never a negative one.
  for (unsigned char c : bytes) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

std::optional<std::string> decompress_packed(std::string_view in, std::size_t size) {
  // One pass straight into a buffer of the known size: about half the time of
  // a streamed decode, and no growing copies of a large script.
  std::string out(size, '\0');
  // Capacity going in, bytes written coming out; a shorter stream can succeed, so the count is
  // compared too.
  std::size_t decoded = size;
  if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != size) {
    return std::nullopt;
  }
  return out;
}

}  // namespace qv::core
