// The X11 display: whether one is reachable, and the live `Display` of GUI
// automation over xcb (root-window capture, XTest input, the window
// manager's client list and activation).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gui_access.h"

namespace qv::platform {

// `display` is a DISPLAY value; null or empty means there is none to try.
bool x11_display_reachable(const char* display);

// Connects on first use and again after the connection broke, so the app
// starts without a display and picks one up later. Every call is serialised:
// keycode remapping must not interleave.
class X11Display final : public Display {
 public:
  // `display_name` none: $DISPLAY at each connection attempt.
  // `shared_memory`: capture through MIT-SHM where the server allows it
  // (falling back to GetImage when it refuses); false always uses GetImage.
  explicit X11Display(std::optional<std::string> display_name = std::nullopt, bool shared_memory = true);
  ~X11Display() override;

  core::Result<CapturedImage> capture(std::optional<ScreenRect> rect,
                                      const std::vector<std::uint32_t>& hide_pids) override;
  core::Status move_pointer(std::int32_t x, std::int32_t y) override;
  core::Status button(MouseButton b, bool down) override;
  core::Status wheel(int vertical, int horizontal) override;
  core::Status key(std::uint32_t keysym, bool down) override;
  core::Status type_keysym(std::uint32_t keysym) override;
  void restore_keymap() override;
  core::Result<std::vector<ClientWindow>> client_windows() override;
  std::optional<std::uint32_t> active_window() override;
  core::Status activate(std::uint32_t window) override;
  bool has_xtest() override;

  // How the last capture read the screen: "shm", "get_image", or "" before
  // the first one.
  std::string_view last_capture_method() const;

  struct Connection;

 private:
  core::Result<Connection*> connection(const char* what);
  std::optional<std::string> display_name_;
  const bool shared_memory_;
  std::string_view last_method_;
  mutable std::mutex mu_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace qv::platform
