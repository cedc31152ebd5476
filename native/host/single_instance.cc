/*
 * Lets one process per user and home folder listen on a Unix socket, while later launches pass it
 * their arguments as one line of JSON. acquire tries to connect first; once the line is sent, the
 * object is only marked forwarded, otherwise it replaces the socket file, listens and starts a
 * thread in serve. The destructor wakes that thread through a pipe and joins it before closing the
 * descriptors. Both ends compare the peer's user id with their own before arguments pass.
 */
#include "host/single_instance.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/data_dirs.h"
#include "core/json.h"
#include "core/thread_name.h"
#include "core/asset_blob.h"

namespace qv::host {
namespace {

// Tested before each read, so a message can pass it by up to 4095 bytes, one less than the read
// buffer.
constexpr std::size_t kMaxMessage = 1 << 20;

// A folder only this user can enter: the session's runtime folder, else a
// private folder under /tmp whose owner and mode are checked.
core::Result<std::filesystem::path> runtime_dir() {
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    struct stat st{};
    // No group or other bits may be set: mode 0750 & 077 leaves 050, so such a folder is passed
    // over for the one under /tmp.
    if (stat(r, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0) return std::filesystem::path(r);
  }
  std::filesystem::path dir = "/tmp/quorvik-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  struct stat st{};
  // The folder may already exist, so the result of mkdir settles nothing. lstat does not follow a
  // symbolic link, and a link fails S_ISDIR.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    return core::err("no private runtime folder for the instance socket");
  }
  return dir;
}

bool make_addr(const std::filesystem::path& p, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  // One byte stays for the terminating zero left by memset: with Linux's 108-byte sun_path, 107
  // bytes fit and 108 do not.
  if (p.native().size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, p.c_str(), p.native().size());
  return true;
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

core::Result<std::filesystem::path> instance_socket_path() {
  auto home = core::home_dir();
  if (!home) return core::err(home.error());
  auto dir = runtime_dir();
  if (!dir) return dir;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const std::string h = home->string();
  // Hashing keeps the name short however long HOME is, which helps with the size limit in
  // make_addr.
  EVP_Digest(h.data(), h.size(), md, &len, EVP_sha256(), nullptr);
  return *dir / ("quorvik-" + core::hex(std::string_view(reinterpret_cast<char*>(md), 8)) + ".sock");
}

core::Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& socket_path,
                                                                      const std::vector<std::string>& args,
                                                                      OnSecondLaunch on_second) {
  sockaddr_un addr{};
  if (!make_addr(socket_path, addr)) return core::err("instance socket path too long");
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->path_ = socket_path;

  int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c < 0) return core::err(std::string("socket: ") + std::strerror(errno));
  if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // Only a first instance of this same user is told anything.
    ucred cred{};
    socklen_t cl = sizeof cred;
    bool same_user = getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &cl) == 0 && cred.uid == getuid();
    if (same_user) {
      core::json::array a;
      for (const auto& s : args) a.emplace_back(s);
      std::string line = core::to_json(a) + "\n";
      bool sent = write_all(c, line);
      ::close(c);
      if (sent) {
        self->forwarded_ = true;
        return self;
      }
    } else {
      ::close(c);
      return core::err("instance socket belongs to another user");
    }
  } else {
    ::close(c);
  }
  // No live first instance: a stale socket file is replaced.
  ::unlink(socket_path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return core::err(std::string("socket: ") + std::strerror(errno));
  // bind creates the socket file under the current umask. The umask belongs to the whole process,
  // so it is put back at once.
  mode_t old = umask(077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old);
  if (rc != 0 || ::listen(fd, 8) != 0) {
    std::string e = std::strerror(errno);
    ::close(fd);
    return core::err("instance socket: " + e);
  }
  self->fd_ = fd;
  // fd_ is already set, so on failure the destructor closes the socket and removes its file.
  if (pipe2(self->wake_, O_CLOEXEC) != 0) return core::err("pipe failed");
  self->on_second_ = std::move(on_second);
  SingleInstance* raw = self.get();
  self->thread_ = core::spawn_named_thread("single-instance", [raw] { raw->serve(); });
  return self;
}

void SingleInstance::serve() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is looked at first, so shutdown wins over a waiting connection.
    if (p[1].revents) return;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ucred cred{};
    socklen_t cl = sizeof cred;
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0 || cred.uid != getuid()) {
      ::close(c);
      continue;
    }
    timeval tv{2, 0};
    // Each read waits two seconds at most, so a silent client does not block the thread for good.
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string msg;
    char buf[4096];
    while (msg.size() < kMaxMessage) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      msg.append(buf, static_cast<std::size_t>(n));
      if (msg.back() == '\n') break;
    }
    ::close(c);
    auto parsed = core::parse_json(msg);
    if (!parsed || !parsed->value.is_array()) continue;
    std::vector<std::string> args;
    for (const auto& v : parsed->value.get_array()) {
      if (v.is_string()) args.emplace_back(v.get_string());
    }
    // Runs on the listening thread, so the callback must not destroy this object: the destructor
    // would join its own thread.
    if (on_second_) on_second_(std::move(args));
  }
}

SingleInstance::~SingleInstance() {
  if (wake_[1] >= 0) {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  // A forwarded object still has fd_ at -1 and so leaves the first instance's socket file alone.
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  for (int f : wake_) {
    if (f >= 0) ::close(f);
  }
}

}  // namespace qv::host
