// Test support: a temporary tree of real files, optionally a git repository.
#pragma once

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace qv::workspace::testing {

// Owns one uniquely named directory for the object's lifetime. Copying is deleted because two
// owners would both remove the same tree.
class TempTree {
 public:
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-search-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so afterwards tmpl itself holds the real
    // path.
    char* d = ::mkdtemp(tmpl.data());
    EXPECT_NE(d, nullptr);
    root_ = tmpl;
  }
  ~TempTree() {
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  void write(const std::string& rel, const std::string& contents) const {
    auto p = std::filesystem::path(path(rel));
    // An ofstream does not create missing folders, so the parents are made first.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << contents;
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
  void symlink(const std::string& target, const std::string& rel) const {
    // The target is stored as given, so a relative one resolves from the link's own folder, not
    // from root().
    std::filesystem::create_symlink(target, path(rel));
  }
  // Sets the modification time in milliseconds since 1970.
  void set_mtime_ms(const std::string& rel, long long ms) const {
    struct timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = ms / 1000;
    // 1500 ms becomes tv_sec 1 and tv_usec 500000. Access and modification times get the same
    // value.
    tv[0].tv_usec = tv[1].tv_usec = (ms % 1000) * 1000;
    ASSERT_EQ(::utimes(path(rel).c_str(), tv), 0);
  }
  // A real repository made by git.
  void git_init(const std::string& rel = "") const {
    std::string dir = rel.empty() ? root_ : path(rel);
    std::filesystem::create_directories(dir);
    std::string cmd = "git init -q '" + dir + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

 private:
  std::string root_;
};

// Points HOME (and so the global git excludes file) at a folder for the
// lifetime of the guard.
class HomeGuard {
 public:
  // XDG_CONFIG_HOME is removed because git prefers it to HOME/.config. Both variables are
  // process-wide.
  explicit HomeGuard(const std::string& home) {
    // An unset variable stays nullopt, which the destructor can tell apart from one set to an
    // empty string.
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = x;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ~HomeGuard() {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    else ::unsetenv("HOME");
    if (old_xdg_) ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
  }

 private:
  std::optional<std::string> old_home_, old_xdg_;
};

}  // namespace qv::workspace::testing
