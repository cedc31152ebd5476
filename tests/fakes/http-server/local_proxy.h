// Debian's proxy programs (tinyproxy, microsocks) run on loopback for one
// test, and the proxy variables of the environment cleared around it, so
// the host's own settings never leak in.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qv::fakes {

using qv::testing::ScopedEnv;
using qv::testing::TempDir;

// Clears every proxy variable for one scope.
struct NoProxyEnv {
  ScopedEnv a{"https_proxy", nullptr}, b{"HTTPS_PROXY", nullptr}, c{"http_proxy", nullptr},
      d{"HTTP_PROXY", nullptr}, e{"all_proxy", nullptr}, f{"ALL_PROXY", nullptr};
};

// Leaving sin_port at zero makes bind pick an unused port, which getsockname then reads back in
// network byte order. The socket is closed before returning, so the caller's program can bind that
// port itself.
inline int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A completed connect means something is listening on that port. The probe closes without sending
// anything, so the server sees an empty connection.
inline bool loopback_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Yields an empty string for a file that cannot be opened, so a log not yet created reads like an
// empty one.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool on_system_path(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
    if (std::filesystem::exists(std::filesystem::path(dir) / name)) return true;
  }
  return false;
}

// A program run for one test, its output kept in a file; ended with SIGTERM.
class ProxyProgram {
 public:
  ProxyProgram(std::vector<std::string> argv, std::filesystem::path out) : out_(std::move(out)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~ProxyProgram() {
    // A failed fork leaves pid_ at -1, and kill(-1) would signal every process the user may
    // signal. After SIGTERM, waitpid blocks until the child has exited and reaps it.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // A copy would signal and reap the same child twice. With no move either, start() must return a
  // temporary built in place.
  ProxyProgram(const ProxyProgram&) = delete;
  ProxyProgram& operator=(const ProxyProgram&) = delete;
  std::string output() const { return slurp(out_); }

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
};

// tinyproxy on 127.0.0.1 with every request line in its log ("CONNECT
// host:port", "GET http://..."). Check ready() before use.
class Tinyproxy {
 public:
  explicit Tinyproxy(const std::filesystem::path& dir)
      : port_(free_loopback_port()), log_(dir / "tinyproxy.log"), program_(start(dir, port_, log_)) {
    // Polls up to 500 times, 10 ms apart, so about 5 seconds of waiting; running out raises no
    // error.
    for (int i = 0; i < 500 && !loopback_accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool ready() const { return loopback_accepts(port_); }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const { return slurp(log_); }
  std::string output() const { return program_.output(); }

 private:
  static ProxyProgram start(const std::filesystem::path& dir, int port, const std::filesystem::path& log) {
    {
      // The inner block closes the stream, so the configuration is written out before tinyproxy
      // starts and reads it.
      std::ofstream conf(dir / "tinyproxy.conf");
      conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" << log.string()
           << "\"\nLogLevel Connect\nMaxClients 20\n";
    }
    // With -d tinyproxy stays in the foreground, so the pid held is the proxy itself and SIGTERM
    // reaches it.
    return ProxyProgram({"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()}, dir / "tinyproxy.out");
  }

  // Members initialize in declaration order: program_ must stay last because start() uses port_
  // and log_.
  int port_;
  std::filesystem::path log_;
  ProxyProgram program_;
};

}  // namespace qv::fakes
