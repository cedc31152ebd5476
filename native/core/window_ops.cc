#include "core/window_ops.h"

#include <cstdio>

namespace qv::core {
namespace {

class NoWindow final : public WindowOps {
 public:
  bool exists() override { return false; }
  Status show() override { return missing(); }
  Status unminimise() override { return missing(); }
  Status focus() override { return missing(); }
  Status set_icon(const RgbaImage&) override { return missing(); }
  Status request_attention() override { return missing(); }
  Status set_background(std::array<std::uint8_t, 3>) override { return missing(); }

 private:
  static Status missing() { return err("window not found"); }
};

std::mutex g_mu;
std::shared_ptr<WindowOps>& slot() {
  static std::shared_ptr<WindowOps> ops = std::make_shared<NoWindow>();
  return ops;
}

}  // namespace

void install_window_ops(std::shared_ptr<WindowOps> ops) {
  std::lock_guard lock(g_mu);
  slot() = ops ? std::move(ops) : std::make_shared<NoWindow>();
}

std::shared_ptr<WindowOps> installed_window_ops() {
  std::lock_guard lock(g_mu);
  return slot();
}

void show_main_window() {
  auto w = installed_window_ops();
  if (!w->exists()) return;
  (void)w->show();
  (void)w->unminimise();
  (void)w->focus();
}

bool RecordingWindowOps::exists() {
  std::lock_guard lock(mu_);
  return exists_;
}

Status RecordingWindowOps::record(std::string line) {
  std::lock_guard lock(mu_);
  if (!exists_) return err("window not found");
  lines_.push_back(std::move(line));
  return ok_status();
}

Status RecordingWindowOps::show() { return record("show"); }
Status RecordingWindowOps::unminimise() { return record("unminimise"); }
Status RecordingWindowOps::focus() { return record("focus"); }
Status RecordingWindowOps::request_attention() { return record("attention"); }

Status RecordingWindowOps::set_icon(const RgbaImage& icon) {
  // A checksum tells a painted icon from the plain one without dumping pixels.
  std::uint32_t sum = 0;
  for (std::uint8_t b : icon.pixels) sum = sum * 31 + b;
  {
    std::lock_guard lock(mu_);
    if (exists_) last_icon_ = icon;
  }
  return record("icon " + std::to_string(icon.width) + "x" + std::to_string(icon.height) + " " + std::to_string(sum));
}

Status RecordingWindowOps::set_background(std::array<std::uint8_t, 3> rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return record(std::string("background ") + text);
}

void RecordingWindowOps::set_exists(bool exists) {
  std::lock_guard lock(mu_);
  exists_ = exists;
}

std::vector<std::string> RecordingWindowOps::lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

std::vector<std::string> RecordingWindowOps::take() {
  std::lock_guard lock(mu_);
  return std::exchange(lines_, {});
}

RgbaImage RecordingWindowOps::last_icon() {
  std::lock_guard lock(mu_);
  return last_icon_;
}

}  // namespace qv::core
