// The main window's operations as command bodies see them. The desktop shell
// installs the real ones (carried out on its main loop); the test host
// installs a recording one. Before any install there is no main window.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/rgba_image.h"

namespace qv::core {

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // Whether the window labelled "main" exists.
  virtual bool exists() = 0;
  virtual Status show() = 0;
  virtual Status unminimise() = 0;
  virtual Status focus() = 0;
  // The window's icon (_NET_WM_ICON).
  virtual Status set_icon(const RgbaImage& icon) = 0;
  // The urgency hint; the window clears it itself once it has the focus.
  virtual Status request_attention() = 0;
  virtual Status set_background(std::array<std::uint8_t, 3> rgb) = 0;
};

// A later install replaces the earlier one.
void install_window_ops(std::shared_ptr<WindowOps> ops);
// Never null: a stand-in without a window until something is installed.
std::shared_ptr<WindowOps> installed_window_ops();

// Shows, unminimises and focuses the main window, in this order; each step's
// failure is ignored. Nothing when there is no main window.
void show_main_window();

// Records every operation as a line ("show", "icon 32x32 <checksum>", ...),
// for the test host and unit tests.
class RecordingWindowOps final : public WindowOps {
 public:
  bool exists() override;
  Status show() override;
  Status unminimise() override;
  Status focus() override;
  Status set_icon(const RgbaImage& icon) override;
  Status request_attention() override;
  Status set_background(std::array<std::uint8_t, 3> rgb) override;

  void set_exists(bool exists);
  // The lines so far; `take` also clears them.
  std::vector<std::string> lines();
  std::vector<std::string> take();
  RgbaImage last_icon();

 private:
  Status record(std::string line);
  std::mutex mu_;
  bool exists_ = true;
  std::vector<std::string> lines_;
  RgbaImage last_icon_;
};

}  // namespace qv::core
