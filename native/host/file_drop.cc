// Files dropped on the window reach the page as "drag-drop" events with
// their paths; other drags (text inside the page) stay with the web view.
//
// One drag is tracked at a time, by its context: a late answer or leave of a
// finished drag must never be taken for the next one, which a source can start
// right after the last ended.
#include <utility>

#include "core/json.h"
#include "host/shell_state.h"
#include "platform/glib_handles.h"

namespace qv::host {
namespace {

namespace json = boost::json;

struct DropState {
  platform::GObjectPtr<GdkDragContext> ctx;  // the drag being tracked, or none
  bool entered = false;   // "enter" went out (its paths arrived)
  bool dropping = false;  // the drop came; its paths are on the way
  int x = 0, y = 0;
};

DropState& drop_state() {
  static DropState state;
  return state;
}

bool tracking(GdkDragContext* ctx) { return ctx && drop_state().ctx.get() == ctx; }

bool carries_files(GdkDragContext* ctx) {
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
    platform::GCharPtr name(gdk_atom_name(GDK_POINTER_TO_ATOM(t->data)));
    if (g_strcmp0(name.get(), "text/uri-list") == 0) return true;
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

// Ends the tracked drag; the page hears "leave" only if it heard "enter".
void end_with_leave() {
  const bool entered = drop_state().entered;
  drop_state() = DropState{};
  if (entered) {
    json::object p;
    p["type"] = "leave";
    emit(std::move(p));
  }
}

// Starts tracking `ctx` unless it already is the tracked drag.
void track(GdkDragContext* ctx) {
  if (tracking(ctx)) return;
  if (drop_state().ctx) end_with_leave();
  drop_state().ctx.reset(GDK_DRAG_CONTEXT(g_object_ref(ctx)));
}

void request_paths(GtkWidget* w, GdkDragContext* ctx, guint time) {
  gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
}

gboolean on_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  if (!carries_files(ctx)) return FALSE;
  const bool fresh = !tracking(ctx);
  track(ctx);
  auto& s = drop_state();
  s.x = x;
  s.y = y;
  if (fresh) {
    // "enter" goes out when the paths arrive, with the latest position.
    request_paths(w, ctx, time);
  } else if (s.entered) {
    json::object p;
    p["type"] = "over";
    p["position"] = position(x, y);
    emit(std::move(p));
  }
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean leave_unless_dropped(gpointer data) {
  auto* ctx = static_cast<GdkDragContext*>(data);
  if (tracking(ctx) && !drop_state().dropping) end_with_leave();
  return G_SOURCE_REMOVE;
}

// GTK also sends "drag-leave" just before "drag-drop", in the same dispatch;
// an idle check after it tells a real leave from a drop.
void on_leave(GtkWidget*, GdkDragContext* ctx, guint, gpointer) {
  if (!tracking(ctx)) return;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, leave_unless_dropped, g_object_ref(ctx), g_object_unref);
}

gboolean on_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  if (!carries_files(ctx)) return FALSE;
  track(ctx);
  auto& s = drop_state();
  s.dropping = true;
  s.x = x;
  s.y = y;
  request_paths(w, ctx, time);
  return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
  if (!tracking(ctx)) return;  // the answer of a drag that already ended
  auto& s = drop_state();
  if (!s.dropping && s.entered) return;  // "enter" already carried these paths
  json::array paths;
  platform::GStrvPtr uris(gtk_selection_data_get_uris(data));
  for (gchar** u = uris.get(); u && *u; ++u) {
    if (platform::GCharPtr path{g_filename_from_uri(*u, nullptr, nullptr)}) paths.emplace_back(path.get());
  }
  const bool any = !paths.empty();
  json::object p;
  p["type"] = s.dropping ? "drop" : "enter";
  p["paths"] = std::move(paths);
  p["position"] = position(s.x, s.y);
  if (s.dropping) {
    // Whichever answer comes first completes the drop; a later one finds no drag.
    drop_state() = DropState{};
    emit(std::move(p));
    gtk_drag_finish(ctx, any, FALSE, time);
  } else {
    s.entered = true;
    emit(std::move(p));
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
