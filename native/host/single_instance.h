// One instance per user and HOME: a second launch hands its arguments to the
// first through a socket in the user's runtime folder, then exits.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace qv::host {

// The socket path for the current user and HOME.
core::Result<std::filesystem::path> instance_socket_path();

class SingleInstance {
 public:
  using OnSecondLaunch = std::function<void(std::vector<std::string> args)>;
  // Either listens as the first instance, or forwards `args` to the running
  // one (then `forwarded()` is true and the caller exits).
  static core::Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& socket,
                                                               const std::vector<std::string>& args,
                                                               OnSecondLaunch on_second);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  bool forwarded() const { return forwarded_; }

 private:
  SingleInstance() = default;
  void serve();
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  bool forwarded_ = false;
  std::filesystem::path path_;
  OnSecondLaunch on_second_;
  std::thread thread_;
};

}  // namespace qv::host
