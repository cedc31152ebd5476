// Packs the web build into one blob that the desktop shell embeds: every file
// brotli-compressed under its "/"-rooted key, plus the CSP hash source of each
// script. The output is rewritten only when the input changed, so a build that
// did not touch the web half does not relink the shell.
//
// usage: qv-asset-packer <web build folder> <output blob>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/asset_blob.h"

namespace fs = std::filesystem;

namespace {

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return static_cast<bool>(in) || in.eof();
}

std::string sha256(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string brotli(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  size_t n = out.size();
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qv-asset-packer <web build folder> <output blob>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path out_path = argv[2];

  std::vector<qv::core::PackedFile> files;
  std::error_code ec;
  if (fs::is_directory(root, ec)) {
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      qv::core::PackedFile f;
      f.key = "/" + fs::relative(it->path(), root).generic_string();
      if (!read_file(it->path(), f.raw)) {
        std::fprintf(stderr, "qv-asset-packer: cannot read %s\n", it->path().c_str());
        return 1;
      }
      files.push_back(std::move(f));
    }
  }
  if (ec) {
    std::fprintf(stderr, "qv-asset-packer: %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  if (files.empty()) std::fprintf(stderr, "qv-asset-packer: no web build in %s; the shell will have no page\n", root.c_str());
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });

  // The stamp is a digest of every key and content; equal stamps skip the
  // (slow) compression and leave the output untouched.
  std::string all(qv::core::kAssetBlobMagic);
  for (const auto& f : files) {
    all += f.key;
    all.push_back('\0');
    all += sha256(f.raw);
  }
  const std::string stamp = qv::core::hex(sha256(all));
  const fs::path stamp_path = out_path.string() + ".stamp";
  std::string old_stamp;
  if (fs::exists(out_path) && read_file(stamp_path, old_stamp) && old_stamp == stamp) return 0;

  for (auto& f : files) {
    if (f.raw.size() > UINT32_MAX) {
      std::fprintf(stderr, "qv-asset-packer: %s is too large to pack\n", f.key.c_str());
      return 1;
    }
    f.size = static_cast<std::uint32_t>(f.raw.size());
    f.compressed = brotli(f.raw);
    if (f.compressed.empty() && !f.raw.empty()) {
      std::fprintf(stderr, "qv-asset-packer: compression failed for %s\n", f.key.c_str());
      return 1;
    }
    if (f.key.size() > 3 && f.key.compare(f.key.size() - 3, 3, ".js") == 0) {
      f.script_hash = qv::core::csp_hash_source(sha256(f.raw));
    }
  }
  const std::string blob = qv::core::encode_asset_blob(files);
  const fs::path tmp = out_path.string() + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    if (!o) return 1;
  }
  fs::rename(tmp, out_path, ec);
  if (ec) return 1;
  std::ofstream(stamp_path, std::ios::trunc) << stamp;
  return 0;
}
