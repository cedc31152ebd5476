// The plugin operations that need the window: app, event, path, window,
// webview, deep-link, clipboard, opener, notification, dialog, process.
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "core/args.h"
#include "core/data_dirs.h"
#include "core/service_config.h"
#include "host/main_thread.h"
#include "host/shell_state.h"
#include "plugins/permissions.h"
#include "platform/glib_handles.h"
#include "platform/notifier.h"
#include "platform/opener.h"

namespace qv::host {
namespace {

using core::CommandCall;
namespace json = boost::json;
using Body = std::function<void(CommandCall&)>;

// Every window operation runs on the main loop; the body answers there.
void add_main(core::CommandBodies& bodies, const std::string& name, Body body) {
  bodies.add_extra(name, core::CommandKind::Asynchronous, [body = std::move(body)](CommandCall call) {
    // The call is moved into shared storage so the lambda for the main loop can be copied while
    // only one CommandCall exists. body is copied for each call, since the registered handler may
    // run again.
    auto shared = std::make_shared<CommandCall>(std::move(call));
    run_on_main([body, shared] { body(*shared); });
  });
}

// The label argument names the window; only "main" exists.
GtkWindow* target_window(CommandCall& call) {
  // Null from this function means the rejection has been sent already, so callers just return
  // without a second reply. A missing label counts as "main", and a shell without a window is
  // refused in the same way as a wrong label.
  auto label = core::arg_optional_string(call, "label");
  if (!label) {
    call.reply.reject(label.error());
    return nullptr;
  }
  if (label->value_or("main") != "main" || !shell().window) {
    call.reply.reject("window not found");
    return nullptr;
  }
  return GTK_WINDOW(shell().window);
}

json::object size_record(int w, int h) {
  json::object o;
  o["width"] = w;
  o["height"] = h;
  return o;
}
json::object position_record(int x, int y) {
  json::object o;
  o["x"] = x;
  o["y"] = y;
  return o;
}

// Gives a JSON null for no monitor. GDK reports logical pixels, so sizes and positions are
// multiplied by the scale factor: 1920x1080 at factor 2 becomes 3840x2160.
json::value monitor_record(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  const int f = gdk_monitor_get_scale_factor(m);
  json::object o;
  const char* model = gdk_monitor_get_model(m);
  // The model can be null, and a null char pointer must not reach the string constructor.
  o["name"] = model ? json::value(model) : json::value(nullptr);
  o["size"] = size_record(g.width * f, g.height * f);
  o["position"] = position_record(g.x * f, g.y * f);
  json::object work;
  work["position"] = position_record(w.x * f, w.y * f);
  work["size"] = size_record(w.width * f, w.height * f);
  o["workArea"] = std::move(work);
  o["scaleFactor"] = static_cast<double>(f);
  return o;
}

// Reads the state GDK last recorded. A window not yet realized has no GdkWindow and counts as
// having none of the states.
bool window_state(GtkWindow* w, GdkWindowState bit) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  return gw && (gdk_window_get_state(gw) & bit);
}

// The request arrives as a command, without the button event that began it, so the pointer's
// present position is asked from the seat; with no seat the drag starts from 0,0. The 1 names the
// left button as the one that began the drag.
void start_dragging(GtkWindow* w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
}

// simple and query wrap a plain GTK action or getter, so that finding the window and replying is
// written once for the whole list.
void register_window_ops(core::CommandBodies& b) {
  auto simple = [&b](const char* op, std::function<void(GtkWindow*)> act) {
    // act is captured by value because the handler outlives this function; b is used only while
    // registering.
    add_main(b, std::string("plugin:window|") + op, [act](CommandCall& c) {
      if (GtkWindow* w = target_window(c)) {
        act(w);
        c.reply.resolve(nullptr);
      }
    });
  };
  auto query = [&b](const char* op, std::function<json::value(GtkWindow*)> q) {
    add_main(b, std::string("plugin:window|") + op, [q](CommandCall& c) {
      if (GtkWindow* w = target_window(c)) c.reply.resolve(q(w));
    });
  };
  simple("close", [](GtkWindow* w) { gtk_window_close(w); });
  simple("minimize", [](GtkWindow* w) { gtk_window_iconify(w); });
  auto toggle = [](GtkWindow* w) {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  };
  simple("toggle_maximize", toggle);
  simple("internal_toggle_maximize", toggle);
  simple("start_dragging", start_dragging);
  query("is_maximized", [](GtkWindow* w) -> json::value { return gtk_window_is_maximized(w) != 0; });
  query("is_fullscreen", [](GtkWindow* w) -> json::value { return window_state(w, GDK_WINDOW_STATE_FULLSCREEN); });
  query("is_minimized", [](GtkWindow* w) -> json::value { return window_state(w, GDK_WINDOW_STATE_ICONIFIED); });
  query("is_focused", [](GtkWindow* w) -> json::value { return gtk_window_is_active(w) != 0; });
  query("is_visible", [](GtkWindow* w) -> json::value { return gtk_widget_get_visible(GTK_WIDGET(w)) != 0; });
  query("is_decorated", [](GtkWindow* w) -> json::value { return gtk_window_get_decorated(w) != 0; });
  query("is_resizable", [](GtkWindow* w) -> json::value { return gtk_window_get_resizable(w) != 0; });
  for (const char* op : {"is_maximizable", "is_minimizable", "is_closable", "is_enabled"}) {
    query(op, [](GtkWindow*) -> json::value { return true; });
  }
  query("is_always_on_top", [](GtkWindow* w) -> json::value { return window_state(w, GDK_WINDOW_STATE_ABOVE); });
  query("title", [](GtkWindow* w) -> json::value { return gtk_window_get_title(w); });
  query("scale_factor", [](GtkWindow* w) -> json::value {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
  });
  // GTK sizes are logical, so they are multiplied by the scale factor: 800x600 at factor 2 is
  // answered as 1600x1200. This is the same unit as in monitor_record, so the page can compare the
  // two.
  auto size = [](GtkWindow* w) -> json::value {
    int x, y;
    gtk_window_get_size(w, &x, &y);
    const int f = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return size_record(x * f, y * f);
  };
  auto pos = [](GtkWindow* w) -> json::value {
    int x, y;
    gtk_window_get_position(w, &x, &y);
    const int f = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return position_record(x * f, y * f);
  };
  query("inner_size", size);
  query("outer_size", size);
  query("inner_position", pos);
  query("outer_position", pos);
  query("current_monitor", [](GtkWindow* w) -> json::value {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
    return gw ? monitor_record(gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw)) : nullptr;
  });
  query("primary_monitor", [](GtkWindow* w) -> json::value {
    return monitor_record(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w))));
  });
  query("available_monitors", [](GtkWindow* w) -> json::value {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
    json::array a;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) a.push_back(monitor_record(gdk_display_get_monitor(d, i)));
    return a;
  });
  query("theme", [](GtkWindow*) -> json::value {
    // A gboolean is an int, and g_object_get writes through the pointer at that width, so a C++
    // bool would not do here.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
  });

  // The window is looked up only to check the label; the zoom is set on the shell's one view. Both
  // command names share this handler.
  auto zoom = [](CommandCall& c) {
    if (!target_window(c)) return;
    auto v = core::arg_f64(c, "value");
    if (!v) return c.reply.reject(v.error());
    webkit_web_view_set_zoom_level(shell().view, *v);
    c.reply.resolve(nullptr);
  };
  add_main(b, "plugin:webview|set_zoom", zoom);
  add_main(b, "plugin:webview|set_webview_zoom", zoom);
}

void register_app_ops(core::CommandBodies& b) {
  auto fixed = [&b](const char* op, json::value v) {
    b.add_extra(std::string("plugin:app|") + op, core::CommandKind::Asynchronous,
                [v](CommandCall c) { c.reply.resolve(v); });
  };
  fixed("version", json::value(core::kAppVersion));
  fixed("name", "Quorvik");
  fixed("identifier", json::value(core::kAppIdentifier));
  fixed("bundle_type", nullptr);
  fixed("supports_multiple_windows", false);
  fixed("shell_version", "1.0.0");
  // The page sends this when it is ready for the quit that request_quit began; without it the quit
  // waits for its time limit.
  b.add_extra("plugin:app|quit_ack", core::CommandKind::Asynchronous, [](CommandCall c) {
    acknowledge_quit();
    c.reply.resolve(nullptr);
  });

  b.add_extra("plugin:event|emit", core::CommandKind::Asynchronous, [](CommandCall c) {
    auto name = core::arg_string(c, "event");
    if (!name) return c.reply.reject(name.error());
    if (!core::valid_event_name(*name)) return c.reply.reject("invalid event name: " + *name);
    auto payload = core::arg_optional_value(c, "payload");
    if (!payload) return c.reply.reject(payload.error());
    // A missing payload is emitted as null. A call without an app host emits nothing yet still
    // resolves.
    if (c.app) c.app->emit(*name, payload->value_or(nullptr));
    c.reply.resolve(nullptr);
  });
  for (const char* op : {"listen", "unlisten"}) {
    // Listening happens in the page; every event is already delivered there.
    b.add_extra(std::string("plugin:event|") + op, core::CommandKind::Asynchronous,
                [](CommandCall c) { c.reply.resolve(nullptr); });
  }

  b.add_extra("plugin:path|resolve_directory", core::CommandKind::Asynchronous, [](CommandCall c) {
    auto dir = core::arg_string(c, "directory");
    if (!dir) return c.reply.reject(dir.error());
    // Looked up before the name is examined, so every directory, even temp, fails when there is no
    // home.
    auto home = core::home_dir();
    if (!home) return c.reply.reject(home.error());
    std::filesystem::path out;
    // GLib returns null for a folder the user's configuration does not name; then the English name
    // under home is used, without checking that it exists.
    auto special = [&](GUserDirectory d, const char* fallback) {
      const char* p = g_get_user_special_dir(d);
      return p ? std::filesystem::path(p) : *home / fallback;
    };
    // appData, appLocalData and appConfig give the same folder, and appLog is a subfolder of it.
    // An unknown name is rejected.
    if (*dir == "home") out = *home;
    else if (*dir == "appData" || *dir == "appLocalData" || *dir == "appConfig") {
      auto d = core::app_data_dir();
      if (!d) return c.reply.reject(d.error());
      out = *d;
    } else if (*dir == "appCache") out = *home / ".cache" / std::string(core::kAppIdentifier);
    else if (*dir == "appLog") {
      auto d = core::app_data_dir();
      if (!d) return c.reply.reject(d.error());
      out = *d / "logs";
    } else if (*dir == "temp") out = g_get_tmp_dir();
    else if (*dir == "download") out = special(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
    else if (*dir == "document") out = special(G_USER_DIRECTORY_DOCUMENTS, "Documents");
    else if (*dir == "picture") out = special(G_USER_DIRECTORY_PICTURES, "Pictures");
    else return c.reply.reject("unknown directory: " + *dir);
    c.reply.resolve(json::value(out.string()));
  });

  b.add_extra("plugin:deep-link|get_current", core::CommandKind::Asynchronous, [](CommandCall c) {
    const auto& urls = start_urls();
    // A start without links answers null, not an empty array, so the page has to expect both
    // shapes.
    if (urls.empty()) return c.reply.resolve(nullptr);
    json::array a;
    for (const auto& u : urls) a.emplace_back(u);
    c.reply.resolve(a);
  });

  add_main(b, "plugin:process|restart", [](CommandCall& c) {
    exit_now(0);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return c.reply.reject("cannot find the program to restart");
    exe[n] = '\0';
    std::vector<std::string> args{exe};
    for (const auto& a : shell().args.all) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(exe, argv.data());
    c.reply.reject("restart failed");
  });
  add_main(b, "plugin:process|exit", [](CommandCall& c) {
    // A missing code, or one that cannot be read as an integer, ends the program with 0 instead of
    // rejecting the call.
    auto code = core::arg_optional_i64(c, "code");
    exit_now(code && *code ? static_cast<int>(**code) : 0);
  });
}

void register_desktop_ops(core::CommandBodies& b) {
  add_main(b, "plugin:clipboard|write_text", [](CommandCall& c) {
    auto text = core::arg_string(c, "text");
    if (!text) return c.reply.reject(text.error());
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The length is in bytes, not characters. GTK copies the text, so the string may go away after
    // the call.
    gtk_clipboard_set_text(cb, text->data(), static_cast<gint>(text->size()));
    // An X11 selection lives in the process that owns it; storing asks the clipboard manager to
    // keep the text after exit.
    gtk_clipboard_store(cb);
    c.reply.resolve(nullptr);
  });
  add_main(b, "plugin:clipboard|write_image", [](CommandCall& c) {
    if (!c.args.is_bytes()) return c.reply.reject("write_image takes PNG bytes");
    const std::string& png = c.args.bytes();
    platform::GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    platform::GErrorSlot e;
    // The order matters: close runs only after a successful write, and a truncated image may show
    // up only at close, so the pixbuf is not taken before both have passed.
    bool ok = loader &&
              gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), e.out()) &&
              gdk_pixbuf_loader_close(loader.get(), e.out());
    // Borrowed from the loader, which must live until the clipboard has taken its own reference.
    GdkPixbuf* pix = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (pix) gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), pix);
    if (!pix) return c.reply.reject("invalid image: " + e.message_or("not a PNG image"));
    c.reply.resolve(nullptr);
  });
  // The text comes through a callback, possibly after this body has returned. The call is
  // therefore moved to the heap, and a pointer to it passes through GTK's untyped data argument.
  add_main(b, "plugin:clipboard|read_text", [](CommandCall& c) {
    auto shared = std::make_shared<CommandCall>(std::move(c));
    auto* holder = new std::shared_ptr<CommandCall>(shared);
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          // Takes the holder back so that it is freed on return; GTK runs the callback once per
          // request. Null text, as when the clipboard holds none, is answered as an empty string.
          std::unique_ptr<std::shared_ptr<CommandCall>> h(static_cast<std::shared_ptr<CommandCall>*>(data));
          (*h)->reply.resolve(json::value(text ? text : ""));
        },
        holder);
  });

  add_main(b, "plugin:opener|open_url", [](CommandCall& c) {
    auto url = core::arg_string(c, "url");
    if (!url) return c.reply.reject(url.error());
    if (!plugins::opener_url_scope().admits(*url)) return c.reply.reject("Not allowed to open url " + *url);
    auto opened = platform::desktop_opener().open_uri(*url);
    if (!opened) return c.reply.reject(opened.error());
    c.reply.resolve(nullptr);
  });
  add_main(b, "plugin:opener|reveal_item_in_dir", [](CommandCall& c) {
    auto path = core::arg_string(c, "path");
    if (!path) return c.reply.reject(path.error());
    std::filesystem::path p(*path);
    // A relative path would depend on the working directory. exists follows symbolic links, so a
    // link to a missing target is refused too.
    if (!p.is_absolute() || !std::filesystem::exists(p)) return c.reply.reject("path does not exist: " + *path);
    auto shown = platform::desktop_opener().reveal_path(p.string());
    if (!shown) return c.reply.reject(shown.error());
    c.reply.resolve(nullptr);
  });

  // Constant answers: a page that asks before notifying is told yes without any prompt.
  b.add_extra("plugin:notification|is_permission_granted", core::CommandKind::Asynchronous,
              [](CommandCall c) { c.reply.resolve(true); });
  b.add_extra("plugin:notification|request_permission", core::CommandKind::Asynchronous,
              [](CommandCall c) { c.reply.resolve("granted"); });
  b.add_extra("plugin:notification|create_channel", core::CommandKind::Asynchronous,
              [](CommandCall c) { c.reply.resolve(nullptr); });
  // The same notifier as `notify_show`: escaped bodies, the desktop entry,
  // and a click that brings the window back.
  b.add_extra("plugin:notification|notify", core::CommandKind::Asynchronous, [](CommandCall c) {
    auto opts = core::arg_value(c, "options");
    if (!opts || !opts->is_object()) return c.reply.reject(opts ? "invalid args `options` for command `notify`" : opts.error());
    const auto& o = opts->get_object();
    // A key that is absent or not a string gives nullopt, so a wrong type is treated as missing
    // rather than rejected.
    auto text = [&o](const char* k) -> std::optional<std::string> {
      const json::value* v = o.if_contains(k);
      if (!v || !v->is_string()) return std::nullopt;
      return std::string(v->get_string());
    };
    auto notifier = platform::installed_notifier();
    if (!notifier) return c.reply.reject("no session bus for notifications");
    // The page names a sound ("default") for a notification that should make one.
    const bool sound = text("sound").has_value();
    // A missing title becomes empty, while a missing body stays absent. For the sound only the
    // presence of a string counts; its name is not passed on.
    platform::Notification n{text("title").value_or(""), text("body"), sound, std::nullopt, {}};
    if (auto st = notifier->show(n); !st) return c.reply.reject(st.error());
    c.reply.resolve(nullptr);
  });
}

}  // namespace

// Stands outside the unnamed namespace, because a declaration inside it would name a different,
// internal function.
void register_dialog_plugins(core::CommandBodies& bodies);

// run_desktop calls this before it builds the dispatcher and before the window exists. That works
// because the handlers look the window up when they are called, not when they are registered.
void register_window_plugins(core::CommandBodies& bodies) {
  register_window_ops(bodies);
  register_app_ops(bodies);
  register_desktop_ops(bodies);
  register_dialog_plugins(bodies);
}

}  // namespace qv::host
