#include "plugins/updater_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qv::plugins {

core::Result<std::filesystem::path> update_target() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return std::filesystem::path(appimage);
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return core::err("cannot find the running program: " + ec.message());
  return exe;
}

core::Status install_update(const std::filesystem::path& target, const std::string& package,
                            const std::filesystem::path& home) {
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(target, ec);
  const auto home_c = std::filesystem::weakly_canonical(home, ec);
  auto rel = resolved.lexically_relative(home_c);
  if (ec || rel.empty() || *rel.begin() == "..") {
    return core::err("the app is installed system-wide (" + resolved.string() +
                     "); update it with the system's package manager");
  }
  struct stat st{};
  mode_t mode = 0755;
  if (::stat(resolved.c_str(), &st) == 0) mode = st.st_mode & 07777;
  const std::string tmp = resolved.string() + ".update";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return core::err("cannot write the update beside " + resolved.string());
  bool ok = ::write(fd, package.data(), package.size()) == static_cast<ssize_t>(package.size()) &&
            ::fchmod(fd, mode | 0100) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  // rename() over the running file is safe: the running image keeps its inode.
  if (!ok || ::rename(tmp.c_str(), resolved.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return core::err("cannot install the update at " + resolved.string());
  }
  return core::ok_status();
}

}  // namespace qv::plugins
