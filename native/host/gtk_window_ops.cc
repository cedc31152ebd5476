// The main window's operations for command bodies, carried out on the main
// loop: they are posted, so a caller on another thread never waits for GTK.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/window_ops.h"
#include "host/main_thread.h"
#include "host/shell_state.h"
#include "platform/glib_handles.h"

namespace qv::host {
namespace {

class GtkWindowOps final : public core::WindowOps {
 public:
  // The window is created before the ops are installed and never destroyed
  // (closing hides it).
  bool exists() override { return true; }
  core::Status show() override { return post([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }); }
  core::Status unminimise() override { return post([](GtkWindow* w) { gtk_window_deiconify(w); }); }
  core::Status focus() override { return post([](GtkWindow* w) { gtk_window_present(w); }); }
  core::Status set_icon(const core::RgbaImage& icon) override {
    if (icon.pixels.size() < static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width == 0) {
      return core::err("icon has no pixels");
    }
    return post([icon](GtkWindow* w) {
      // The pixbuf shares the copy's bytes; the copy lives as long as it.
      auto* bytes = new core::RgbaImage(icon);
      platform::GObjectPtr<GdkPixbuf> pix(gdk_pixbuf_new_from_data(
          bytes->pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(bytes->width),
          static_cast<int>(bytes->height), static_cast<int>(bytes->width * 4),
          [](guchar*, gpointer data) { delete static_cast<core::RgbaImage*>(data); }, bytes));
      gtk_window_set_icon(w, pix.get());
    });
  }
  core::Status request_attention() override {
    return post([](GtkWindow* w) {
      // A focused window needs no attention; the focus handler clears it.
      if (!gtk_window_is_active(w)) gtk_window_set_urgency_hint(w, TRUE);
    });
  }
  core::Status set_background(std::array<std::uint8_t, 3> rgb) override {
    run_on_main([rgb] { apply_background_color(shell().window, shell().view, rgb); });
    return core::ok_status();
  }

 private:
  template <class F>
  static core::Status post(F fn) {
    run_on_main([fn = std::move(fn)] {
      if (GtkWidget* w = shell().window) fn(GTK_WINDOW(w));
    });
    return core::ok_status();
  }
};

}  // namespace

void install_gtk_window_ops() { core::install_window_ops(std::make_shared<GtkWindowOps>()); }

}  // namespace qv::host
