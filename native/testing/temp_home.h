// Test support: a temporary HOME for one test, with the XDG variables that
// would redirect the data folders cleared; all restored afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qv::testing {

class TempHome {
 public:
  explicit TempHome(const std::string& prefix = "qv-home") : dir_(prefix) {
    env_.push_back(std::make_unique<ScopedEnv>("HOME", dir_.path().string()));
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
      env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  operator const std::filesystem::path&() const { return dir_.path(); }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path() / rel; }
  const TempDir& dir() const { return dir_; }
  // The per-application data folder under this HOME.
  std::filesystem::path data_dir() const { return path() / ".local/share/com.tarvell.quorvik"; }
  // The application's home folder under this HOME.
  std::filesystem::path app_home() const { return path() / ".quorvik"; }

 private:
  TempDir dir_;
  // Declared after the folder, so the old values are back before it goes.
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace qv::testing
