// Test support: a fresh folder under /tmp for one test, removed with
// everything in it when the object goes away.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qv::testing {

class TempDir {
 public:
  // `prefix` names the folder ("/tmp/<prefix>-XXXXXX") so that a leftover
  // tells which test made it. The path is canonical: /tmp may be a link.
  explicit TempDir(const std::string& prefix = "qv-test") {
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) != nullptr) {
      std::error_code ec;
      path_ = std::filesystem::canonical(tmpl, ec);
      if (ec) path_ = tmpl;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // Writes `text` to `rel` (parents created) with `mode`; answers the path.
  std::filesystem::path write(const std::filesystem::path& rel, const std::string& text,
                              mode_t mode = 0644) const {
    const auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::testing
