// Test support: Debian's chromium, headless, on a fresh profile, with its
// DevTools endpoint read from the profile's "DevToolsActivePort". Tests that
// use it run inside scripts/netns-run, so the browser reaches only the
// namespace's loopback.
#pragma once

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/process.h"
#include "testing/temp_dir.h"

namespace qv::browser::testing {

class HeadlessChromium {
 public:
  HeadlessChromium() : profile_("qv-chromium") {
    core::SpawnOptions o;
    o.program = "/usr/bin/chromium";
    o.args = {"--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
              "--disable-extensions", "--disable-background-networking", "--disable-component-update",
              "--disable-sync", "--window-size=1280,800", "--user-data-dir=" + profile_.path().string(),
              "--remote-debugging-port=0"};
    // Chromium refuses to run as root with its sandbox.
    if (::geteuid() == 0) o.args.push_back("--no-sandbox");
    o.args.push_back("about:blank");
    o.out = o.err = core::Stdio::Null;
    auto child = core::spawn_process(o);
    if (!child) throw std::runtime_error("chromium did not start: " + child.error());
    child_.emplace(std::move(*child));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(profile_.path() / "DevToolsActivePort");
      std::string port, path;
      if (std::getline(in, port) && std::getline(in, path) && !port.empty() && !path.empty()) {
        port_ = static_cast<std::uint16_t>(std::stoi(port));
        url_ = "ws://127.0.0.1:" + port + path;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("chromium wrote no DevToolsActivePort within 30 s");
  }
  ~HeadlessChromium() {
    if (child_) (void)core::kill_process_tree(*child_->ref());
  }
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& url() const { return url_; }

 private:
  qv::testing::TempDir profile_;
  std::optional<core::ChildProcess> child_;
  std::uint16_t port_ = 0;
  std::string url_;
};

}  // namespace qv::browser::testing
