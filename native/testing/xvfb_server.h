// Test support: a private X server for one test or suite.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/test_child.h"

namespace qv::testing {

// Xvfb picks a free display number itself and writes it to the descriptor
// once it accepts connections; `display()` stays empty when it did not start.
class XvfbServer {
 public:
  // `extra_args` go to Xvfb as they are ("-extension", "MIT-SHM" leaves one out).
  explicit XvfbServer(const std::string& screen = "320x240x24", const std::vector<std::string>& extra_args = {}) {
    const std::string xvfb = program("Xvfb");
    // Without -noreset the server resets whenever its last client leaves and
    // refuses connections meanwhile, which would fail the next client.
    std::vector<std::string> argv{xvfb, "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    child_ = TestChild::start(argv, 3);
    if (!child_) return;
    if (const auto number = child_->read_line(); number && !number->empty()) {
      display_ = ":" + *number;
      socket_ = "/tmp/.X11-unix/X" + *number;
    }
  }
  const std::string& display() const { return display_; }
  const std::string& socket() const { return socket_; }

 private:
  std::unique_ptr<TestChild> child_;
  std::string display_;
  std::string socket_;
};

}  // namespace qv::testing
