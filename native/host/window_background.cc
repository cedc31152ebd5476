#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "host/shell_state.h"

namespace qv::host {

// The window first, then its web view, both fully opaque. A CSS provider of
// its own per window, replaced on every call, keeps the theme's other rules.
void apply_background_color(GtkWidget* window, WebKitWebView* view, std::array<std::uint8_t, 3> rgb) {
  if (!window) return;
  static GtkCssProvider* provider = nullptr;
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", rgb[0], rgb[1], rgb[2]);
  if (!gtk_css_provider_load_from_data(provider, css, -1, nullptr)) return;
  if (!view) return;
  GdkRGBA c{rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &c);
}

}  // namespace qv::host
