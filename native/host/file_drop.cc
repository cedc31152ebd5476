// Files dropped on the window reach the page as "drag-drop" events with
// their paths; other drags (text inside the page) stay with the web view.
#include "core/json.h"
#include "host/shell_state.h"

namespace qv::host {
namespace {

namespace json = boost::json;

struct DropState {
  bool active = false;
  bool dropping = false;
  int x = 0, y = 0;
};
DropState g_drop;

bool carries_files(GdkDragContext* ctx) {
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool uris = g_strcmp0(name, "text/uri-list") == 0;
    g_free(name);
    if (uris) return true;
  }
  return false;
}

json::object position(int x, int y) {
  json::object p;
  p["x"] = static_cast<double>(x);
  p["y"] = static_cast<double>(y);
  return p;
}

void emit(json::object payload) {
  if (auto app = shell().app) app->emit("drag-drop", std::move(payload));
}

gboolean on_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  if (!carries_files(ctx)) return FALSE;
  g_drop.x = x;
  g_drop.y = y;
  if (!g_drop.active) {
    g_drop.active = true;
    // The paths come with the data; "enter" is sent when they arrive.
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  } else {
    json::object p;
    p["type"] = "over";
    p["position"] = position(x, y);
    emit(std::move(p));
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean emit_leave(gpointer) {
  if (g_drop.active && !g_drop.dropping) {
    g_drop = DropState{};
    json::object p;
    p["type"] = "leave";
    emit(std::move(p));
  }
  return G_SOURCE_REMOVE;
}

// GTK sends "drag-leave" just before "drag-drop" too; the leave is only real
// when no drop follows at once.
void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer) {
  if (g_drop.active && !g_drop.dropping) g_timeout_add(50, emit_leave, nullptr);
}

gboolean on_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  if (!carries_files(ctx)) return FALSE;
  g_drop.dropping = true;
  g_drop.x = x;
  g_drop.y = y;
  gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
  if (!g_drop.active && !g_drop.dropping) return;
  json::array paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  json::object p;
  p["type"] = g_drop.dropping ? "drop" : "enter";
  p["paths"] = std::move(paths);
  p["position"] = position(g_drop.x, g_drop.y);
  emit(std::move(p));
  if (g_drop.dropping) {
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    g_drop = DropState{};
  }
}

}  // namespace

void install_file_drop(GtkWidget* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace qv::host
