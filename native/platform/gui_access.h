// The desktop seen by GUI automation: applications and their accessibility
// elements, and the screen with its pointer and keyboard. Two narrow
// interfaces, each with a live implementation (AT-SPI2, X11) and an
// in-memory one for tests, so that the automation rules never touch a
// platform library directly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::platform {

// Logical screen units; x and y are the top-left corner.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The forty kinds of element, in their fixed order.
enum class AxRole : std::uint8_t {
  Unknown, Window, Application, Button, CheckBox, RadioButton, TextField, TextArea, StaticText, ComboBox,
  List, ListItem, Menu, MenuItem, MenuBar, Tab, TabGroup, Table, TableRow, TableCell,
  Toolbar, ScrollBar, Slider, Image, Link, Group, Dialog, Alert, ProgressBar, TreeItem,
  WebArea, Heading, Separator, SplitGroup, Switch, SpinButton, Tooltip, Status, Navigation, ScrollThumb,
};
inline constexpr int kAxRoleCount = 40;

// The capitalised name ("CheckBox").
std::string_view ax_role_name(AxRole role);

enum class AxChecked : std::uint8_t { Off, On, Mixed };

struct AxStates {
  bool enabled = true;
  bool visible = true;
  bool focused = false;
  bool active = false;
  bool selected = false;
  bool editable = false;
  bool focusable = false;
  bool modal = false;
  bool required = false;
  bool busy = false;
  std::optional<bool> expanded;
  std::optional<AxChecked> checked;
};

// One element as read at one moment; `handle` keeps the live object so that
// its children can be listed and actions performed on it.
struct AxElement {
  AxRole role = AxRole::Unknown;
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<std::string> description;
  std::optional<std::string> stable_id;
  std::optional<std::uint32_t> pid;
  std::optional<ScreenRect> bounds;
  AxStates states;
  std::optional<double> numeric_value;
  std::optional<double> min_value;
  std::optional<double> max_value;
  std::vector<std::string> actions;
  std::map<std::string, std::string> attributes;  // "ax_role", "uia_is_password", ...
  std::shared_ptr<const void> handle;
};

struct AxApp {
  std::string name;
  std::optional<std::uint32_t> pid;
  AxElement root;
  bool focused = false;  // the application element reports keyboard focus
  std::size_t top_levels = 0;  // children of the application element: its windows
};

// The semantic actions an element may support.
enum class AxAction : std::uint8_t {
  Press, Focus, Blur, Toggle, Select, Expand, Collapse, ShowMenu, Increment, Decrement, ScrollIntoView,
  SetValue, TypeText,
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // Drops whatever the layer cached, so the next reads are live.
  virtual void begin_command() {}
  virtual core::Result<std::vector<AxApp>> running_apps() = 0;
  // One look, no waiting: the caller polls.
  virtual core::Result<AxApp> app_by_pid(std::uint32_t pid) = 0;
  virtual core::Result<AxApp> focused_app() = 0;
  virtual core::Result<std::vector<AxElement>> element_children(const AxElement& element) = 0;
  // The element read again, or an error when it is gone.
  virtual core::Result<AxElement> reread(const AxElement& element) = 0;
  // Performs one action; the error text is the layer's own.
  virtual core::Status act(const AxElement& element, AxAction action, std::string_view value) = 0;
  // Whether assistive technologies are switched on for the session, and the
  // switch itself; none when the session has no accessibility bus.
  virtual std::optional<bool> enabled() = 0;
  virtual core::Status set_enabled(bool on) = 0;
};

// ---- the screen ----

struct CapturedImage {
  std::string rgba;  // rows top to bottom, alpha 255
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 1.0f;
};

enum class MouseButton : std::uint8_t { Left, Middle, Right };

// A top-level client window as the window manager lists it.
struct ClientWindow {
  std::uint32_t id = 0;
  std::optional<std::uint32_t> pid;  // _NET_WM_PID
  std::string instance;              // WM_CLASS instance
  std::string title;
  ScreenRect rect;
  bool viewable = false;
};

class Display {
 public:
  virtual ~Display() = default;
  // The rectangle in logical units, or the whole root window; parts outside
  // the root come out black. `hide_pids`: windows of these processes are
  // painted black.
  virtual core::Result<CapturedImage> capture(std::optional<ScreenRect> rect,
                                              const std::vector<std::uint32_t>& hide_pids) = 0;
  virtual core::Status move_pointer(std::int32_t x, std::int32_t y) = 0;
  virtual core::Status button(MouseButton b, bool down) = 0;
  // One wheel click per notch: positive vertical is away from the user,
  // positive horizontal to the right.
  virtual core::Status wheel(int vertical, int horizontal) = 0;
  // A key by keysym, as on the current layout.
  virtual core::Status key(std::uint32_t keysym, bool down) = 0;
  // Presses and releases the key that produces `keysym` exactly, remapping
  // a spare keycode when the layout has none (or only a shifted one).
  virtual core::Status type_keysym(std::uint32_t keysym) = 0;
  // Gives keycodes borrowed by type_keysym back, once the application had
  // time to read the keys typed with them.
  virtual void restore_keymap() {}
  virtual core::Result<std::vector<ClientWindow>> client_windows() = 0;
  // The window manager's active window, or none.
  virtual std::optional<std::uint32_t> active_window() = 0;
  virtual core::Status activate(std::uint32_t window) = 0;
  virtual bool has_xtest() = 0;
};

// The keysym that types one character: Latin-1 as itself, the rest as
// 0x01000000 + code point.
std::uint32_t keysym_for_char(char32_t c);

}  // namespace qv::platform
