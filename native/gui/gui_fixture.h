// Test support: a GUI environment over the in-memory accessibility tree and
// framebuffer, with a manual clock.
#pragma once

#include <memory>

#include "core/clock.h"
#include "gui/gui_env.h"
#include "platform/gui_fakes.h"

namespace qv::gui::test_support {

using platform::FakeAccessibility;
using platform::FakeDisplay;
using platform::FakeNode;

struct GuiFixture {
  FakeAccessibility ax;
  FakeDisplay display{800, 600};
  core::ManualClock clock;
  GuiEnv env{ax, display, clock, 4242};

  // An application with one window at (0,0) 800×600 whose process owns
  // window 1 of the window manager.
  std::shared_ptr<FakeNode> add_window_app(const std::string& name, std::uint32_t pid, const std::string& title) {
    auto& app = ax.add_app(name, pid);
    auto win = app.root->add(AxRole::Window, title);
    win->at(0, 0, 800, 600);
    win->data.states.active = true;
    display.windows.push_back({static_cast<std::uint32_t>(display.windows.size() + 1), pid, name, title, {0, 0, 800, 600}, true});
    return win;
  }
};

}  // namespace qv::gui::test_support
