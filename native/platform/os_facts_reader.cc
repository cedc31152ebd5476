#include "platform/os_facts_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace qv::platform {
namespace {

// os-release is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  // Non-blocking open so that a FIFO planted at the path cannot stall us.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buf[4096];
  while (text.size() < kMaxOsReleaseBytes) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (text.size() > kMaxOsReleaseBytes) text.resize(kMaxOsReleaseBytes);
  return text;
}

}  // namespace

core::OsFacts read_os_facts(const std::vector<std::filesystem::path>& os_release_paths) {
  core::OsFacts facts;
  for (const auto& path : os_release_paths) {
    if ((facts.os_release = read_regular_file(path))) break;
  }
  struct utsname u {};
  if (::uname(&u) == 0) facts.uname = core::UnameFacts{u.sysname, u.release};
  return facts;
}

}  // namespace qv::platform
