// Test support: a temporary HOME for one test, with the XDG variables that
// would redirect the data folders cleared, restored afterwards.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::plugins::testing_support {

// Changes the environment of the whole process, so its lifetime should not overlap with threads
// that read or set these variables.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/qv-plugins-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
    save("HOME", path_.string());
    save("XDG_DATA_HOME", std::nullopt);
    save("XDG_CONFIG_HOME", std::nullopt);
  }
  // A copy would restore the variables and delete the folder a second time.
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() {
    // A variable that was unset before is unset again, not left as an empty string.
    for (auto& [name, old] : saved_) {
      if (old) ::setenv(name.c_str(), old->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    // The error_code overload reports failures without throwing, as a destructor must not throw.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // Only builds the path; the folder is not created.
  std::filesystem::path data_dir() const { return path_ / ".local/share/com.tarvell.quorvik"; }

 private:
  void save(const std::string& name, const std::optional<std::string>& value) {
    const char* old = ::getenv(name.c_str());
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  std::filesystem::path path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qv::plugins::testing_support
