#include "platform/sni_tray.h"

#include <cstring>

#include "platform/glib_handles.h"
#include "platform/markup.h"

namespace qv::platform {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kIntrospection =
    "<node>"
    "<interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' "
    "direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' "
    "direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface>"
    "<interface name='com.canonical.dbusmenu'>"
    "<property name='Version' type='u' access='read'/>"
    "<property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconThemePath' type='as' access='read'/>"
    "<method name='GetLayout'><arg type='i' name='parentId' direction='in'/><arg type='i' name='recursionDepth' "
    "direction='in'/><arg type='as' name='propertyNames' direction='in'/><arg type='u' name='revision' "
    "direction='out'/><arg type='(ia{sv}av)' name='layout' direction='out'/></method>"
    "<method name='GetGroupProperties'><arg type='ai' name='ids' direction='in'/><arg type='as' "
    "name='propertyNames' direction='in'/><arg type='a(ia{sv})' name='properties' direction='out'/></method>"
    "<method name='GetProperty'><arg type='i' name='id' direction='in'/><arg type='s' name='name' "
    "direction='in'/><arg type='v' name='value' direction='out'/></method>"
    "<method name='Event'><arg type='i' name='id' direction='in'/><arg type='s' name='eventId' direction='in'/>"
    "<arg type='v' name='data' direction='in'/><arg type='u' name='timestamp' direction='in'/></method>"
    "<method name='EventGroup'><arg type='a(isvu)' name='events' direction='in'/><arg type='ai' name='idErrors' "
    "direction='out'/></method>"
    "<method name='AboutToShow'><arg type='i' name='id' direction='in'/><arg type='b' name='needUpdate' "
    "direction='out'/></method>"
    "<method name='AboutToShowGroup'><arg type='ai' name='ids' direction='in'/><arg type='ai' "
    "name='updatesNeeded' direction='out'/><arg type='ai' name='idErrors' direction='out'/></method>"
    "<signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})' name='updatedProps'/><arg type='a(ias)' "
    "name='removedProps'/></signal>"
    "<signal name='LayoutUpdated'><arg type='u' name='revision'/><arg type='i' name='parent'/></signal>"
    "<signal name='ItemActivationRequested'><arg type='i' name='id'/><arg type='u' name='timestamp'/></signal>"
    "</interface>"
    "</node>";

using Kind = TrayMenuEntry::Kind;

struct Node {
  std::string sid;  // the text id clicks report; empty for separators and the root
  Kind kind = Kind::Item;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::vector<int> children;
};

// Pixels as the item protocol wants them: ARGB32 in network byte order.
GVariant* pixmap_variant(const core::RgbaImage& image) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  if (image.width > 0 && image.height > 0 && image.pixels.size() >= count * 4) {
    std::vector<std::uint8_t> argb(count * 4);
    for (std::size_t i = 0; i < count; ++i) {
      argb[i * 4 + 0] = image.pixels[i * 4 + 3];
      argb[i * 4 + 1] = image.pixels[i * 4 + 0];
      argb[i * 4 + 2] = image.pixels[i * 4 + 1];
      argb[i * 4 + 3] = image.pixels[i * 4 + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(image.width), static_cast<gint32>(image.height),
                          bytes);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

struct SniTray::Impl {
  SniTray* owner = nullptr;
  Config config;
  std::shared_ptr<DbusThread> bus;
  GDBusNodeInfo* introspection = nullptr;
  std::vector<guint> registrations;
  guint watch = 0;
  std::vector<guint> subscriptions;
  bool watcher_present = false;
  bool host_reported = false;
  // Everything below lives on the bus thread.
  std::map<int, Node> nodes;
  std::map<std::string, int, std::less<>> by_sid;
  int next_id = 1;
  int submenu_id = 0;
  bool submenu_inserted = false;
  std::uint32_t revision = 1;
  bool attention = false;
  std::string tooltip;

  ~Impl() {
    if (introspection) g_dbus_node_info_unref(introspection);
  }

  int add_node(const TrayMenuEntry& e) {
    const int id = next_id++;
    Node n{e.id, e.kind, e.text, e.enabled, e.checked, {}};
    if (!e.id.empty()) by_sid[e.id] = id;
    nodes[id] = std::move(n);
    return id;
  }

  GVariant* properties(int id) {
    const Node& n = nodes.at(id);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
      return g_variant_builder_end(&b);
    }
    if (n.kind == Kind::Separator) {
      g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
      return g_variant_builder_end(&b);
    }
    g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(escape_mnemonics(n.text).c_str()));
    g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(n.enabled));
    g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    if (n.kind == Kind::Check) {
      g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
      g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(n.checked ? 1 : 0));
    }
    if (n.kind == Kind::Submenu) g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&b);
  }

  GVariant* layout(int id, int depth) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0) {
      for (int child : nodes.at(id).children) {
        g_variant_builder_add(&children, "v", layout(child, depth < 0 ? -1 : depth - 1));
      }
    }
    return g_variant_new("(i@a{sv}av)", id, properties(id), &children);
  }

  void emit(const char* path, const char* iface, const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(bus->connection(), nullptr, path, iface, signal, args, nullptr);
  }

  void properties_changed(int id) {
    GVariantBuilder updated, removed;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    g_variant_builder_add(&updated, "(i@a{sv})", id, properties(id));
    emit(kMenuPath, kMenuInterface, "ItemsPropertiesUpdated", g_variant_new("(a(ia{sv})a(ias))", &updated, &removed));
  }

  void layout_changed(int parent) {
    ++revision;
    emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision, parent));
  }

  // --- host tracking -------------------------------------------------------

  void report_host(bool present) {
    if (present == host_reported) return;
    host_reported = present;
    owner->has_host_.store(present);
    if (config.callbacks.host_changed) config.callbacks.host_changed(present);
  }

  void read_host_flag() {
    g_dbus_connection_call(
        bus->connection(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr));
          bool present = false;
          if (reply) {
            GVariant* inner_raw = nullptr;
            g_variant_get(reply.get(), "(v)", &inner_raw);
            GVariantPtr inner(inner_raw);
            present = inner && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
                      g_variant_get_boolean(inner.get());
          }
          self->report_host(self->watcher_present && present);
        },
        this);
  }

  void register_item() {
    const char* name = g_dbus_connection_get_unique_name(bus->connection());
    g_dbus_connection_call(
        bus->connection(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", name ? name : ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr));
          self->read_host_flag();
        },
        this);
  }

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = true;
    self->register_item();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->watcher_present = false;
    self->report_host(false);
  }

  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                             gpointer data) {
    // Another host may remain after one leaves: the flag decides.
    static_cast<Impl*>(data)->read_host_flag();
  }

  // --- exported objects ----------------------------------------------------

  GVariant* item_property(const char* name) {
    if (!std::strcmp(name, "Category")) return g_variant_new_string("ApplicationStatus");
    if (!std::strcmp(name, "Id")) return g_variant_new_string(config.id.c_str());
    if (!std::strcmp(name, "Title")) return g_variant_new_string(config.title.c_str());
    if (!std::strcmp(name, "Status")) return g_variant_new_string("Active");
    if (!std::strcmp(name, "WindowId")) return g_variant_new_int32(0);
    if (!std::strcmp(name, "IconPixmap")) return pixmap_variant(attention ? config.attention_icon : config.icon);
    if (!std::strcmp(name, "OverlayIconPixmap") || !std::strcmp(name, "AttentionIconPixmap")) {
      return pixmap_variant(core::RgbaImage{});
    }
    if (!std::strcmp(name, "ToolTip")) {
      return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant(core::RgbaImage{}), escape_markup(tooltip).c_str(), "");
    }
    if (!std::strcmp(name, "ItemIsMenu")) return g_variant_new_boolean(FALSE);
    if (!std::strcmp(name, "Menu")) return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon and movie names: pixels only
  }

  GVariant* menu_property(const char* name) {
    if (!std::strcmp(name, "Version")) return g_variant_new_uint32(3);
    if (!std::strcmp(name, "TextDirection")) return g_variant_new_string("ltr");
    if (!std::strcmp(name, "Status")) return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* name,
                                GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    return std::strcmp(iface, kItemInterface) == 0 ? self->item_property(name) : self->menu_property(name);
  }

  void clicked(int id) {
    auto it = nodes.find(id);
    if (it == nodes.end() || it->second.sid.empty() || !it->second.enabled) return;
    if (it->second.kind == Kind::Submenu) return;
    if (config.callbacks.clicked) config.callbacks.clicked(it->second.sid);
  }

  void menu_call(const char* method, GVariant* params, GDBusMethodInvocation* inv) {
    if (!std::strcmp(method, "GetLayout")) {
      gint32 parent = 0, depth = -1;
      g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
      if (!nodes.count(parent)) {
        return g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "unknown id");
      }
      return g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", revision, layout(parent, depth)));
    }
    if (!std::strcmp(method, "GetGroupProperties")) {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai@as)", &ids, nullptr);
      std::vector<int> wanted;
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) wanted.push_back(id);
      g_variant_iter_free(ids);
      if (wanted.empty()) {
        for (const auto& [nid, n] : nodes) wanted.push_back(nid);
      }
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      for (int w : wanted) {
        if (nodes.count(w)) g_variant_builder_add(&b, "(i@a{sv})", w, properties(w));
      }
      return g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    }
    if (!std::strcmp(method, "GetProperty")) {
      gint32 id = 0;
      const char* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      if (!nodes.count(id)) {
        return g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "unknown id");
      }
      GVariantPtr props(g_variant_ref_sink(properties(id)));
      GVariantPtr value(g_variant_lookup_value(props.get(), name, nullptr));
      if (!value) {
        return g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "unknown property");
      }
      return g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value.get()));
    }
    if (!std::strcmp(method, "Event")) {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get(params, "(i&s@vu)", &id, &event, nullptr, nullptr);
      g_dbus_method_invocation_return_value(inv, nullptr);
      if (!std::strcmp(event, "clicked")) clicked(id);
      return;
    }
    if (!std::strcmp(method, "EventGroup")) {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      std::vector<int> clicks;
      gint32 id = 0;
      const char* event = nullptr;
      GVariant* payload = nullptr;
      guint32 ts = 0;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &payload, &ts)) {
        if (payload) g_variant_unref(payload);
        if (!nodes.count(id)) g_variant_builder_add(&errors, "i", id);
        else if (!std::strcmp(event, "clicked")) clicks.push_back(id);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &errors));
      for (int c : clicks) clicked(c);
      return;
    }
    if (!std::strcmp(method, "AboutToShow")) {
      return g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    }
    if (!std::strcmp(method, "AboutToShowGroup")) {
      GVariantBuilder a, b;
      g_variant_builder_init(&a, G_VARIANT_TYPE("ai"));
      g_variant_builder_init(&b, G_VARIANT_TYPE("ai"));
      return g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &a, &b));
    }
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }

  static void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (std::strcmp(iface, kMenuInterface) == 0) return self->menu_call(method, params, inv);
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (!std::strcmp(method, "Activate") && self->config.callbacks.activate) self->config.callbacks.activate();
  }

  // --- set-up --------------------------------------------------------------

  core::Status export_objects() {
    GErrorSlot error;
    introspection = g_dbus_node_info_new_for_xml(kIntrospection, error.out());
    if (!introspection) return core::err(error.message_or("bad tray interface description"));
    static const GDBusInterfaceVTable vtable = {call_method, get_property, nullptr, {}};
    const char* paths[] = {kItemPath, kMenuPath};
    for (int i = 0; i < 2; ++i) {
      guint id = g_dbus_connection_register_object(bus->connection(), paths[i], introspection->interfaces[i], &vtable,
                                                   this, nullptr, error.out());
      if (id == 0) return core::err(error.message_or("cannot export the tray"));
      registrations.push_back(id);
    }
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
      subscriptions.push_back(g_dbus_connection_signal_subscribe(bus->connection(), kWatcherName, kWatcherName,
                                                                 signal, kWatcherPath, nullptr,
                                                                 G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, this,
                                                                 nullptr));
    }
    watch = g_bus_watch_name_on_connection(bus->connection(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           on_watcher_appeared, on_watcher_vanished, this, nullptr);
    return core::ok_status();
  }

  void unexport() {
    if (watch) g_bus_unwatch_name(watch);
    for (guint s : subscriptions) g_dbus_connection_signal_unsubscribe(bus->connection(), s);
    for (guint r : registrations) g_dbus_connection_unregister_object(bus->connection(), r);
    watch = 0;
    subscriptions.clear();
    registrations.clear();
  }

  // Runs a change of the menu model on the bus thread and waits for it.
  core::Status change(std::function<core::Status()> fn) { return bus->run(std::move(fn)); }

  // Changes one item's properties and tells the tray host.
  core::Status change_item(std::string_view sid, std::function<void(Node&)> edit) {
    return change([this, sid = std::string(sid), edit = std::move(edit)]() -> core::Status {
      auto it = by_sid.find(sid);
      if (it == by_sid.end()) return core::err("no tray menu item `" + sid + "`");
      edit(nodes[it->second]);
      properties_changed(it->second);
      return core::ok_status();
    });
  }
};

SniTray::SniTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

SniTray::~SniTray() {
  if (impl_ && impl_->bus) {
    Impl* i = impl_.get();
    (void)i->bus->run([i] {
      i->unexport();
      return core::ok_status();
    });
    impl_->bus.reset();
  }
}

core::Result<std::unique_ptr<SniTray>> SniTray::start(std::shared_ptr<DbusThread> bus, Config config) {
  auto impl = std::make_unique<Impl>();
  impl->bus = std::move(bus);
  impl->config = std::move(config);
  impl->tooltip = impl->config.tooltip;
  impl->nodes[0] = Node{};
  for (const auto& e : impl->config.entries) impl->nodes[0].children.push_back(impl->add_node(e));
  impl->submenu_id = impl->add_node(impl->config.submenu);
  std::unique_ptr<SniTray> tray(new SniTray(std::move(impl)));
  Impl* i = tray->impl_.get();
  if (auto st = i->bus->run([i] { return i->export_objects(); }); !st) return core::err(st.error());
  return tray;
}

std::string SniTray::bus_name() const {
  const char* name = g_dbus_connection_get_unique_name(impl_->bus->connection());
  return name ? name : "";
}

core::Status SniTray::set_text(std::string_view id, std::string_view text) {
  return impl_->change_item(id, [text = std::string(text)](Node& n) { n.text = text; });
}

core::Status SniTray::set_enabled(std::string_view id, bool enabled) {
  return impl_->change_item(id, [enabled](Node& n) { n.enabled = enabled; });
}

core::Status SniTray::set_checked(std::string_view id, bool checked) {
  return impl_->change_item(id, [checked](Node& n) { n.checked = checked; });
}

core::Status SniTray::set_tooltip(std::string_view text) {
  Impl* i = impl_.get();
  return i->change([i, text = std::string(text)] {
    if (i->tooltip != text) {
      i->tooltip = text;
      i->emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
    }
    return core::ok_status();
  });
}

core::Status SniTray::set_attention_icon(bool attention) {
  Impl* i = impl_.get();
  return i->change([i, attention] {
    i->attention = attention;
    i->emit(kItemPath, kItemInterface, "NewIcon", nullptr);
    return core::ok_status();
  });
}

core::Status SniTray::clear_submenu() {
  Impl* i = impl_.get();
  return i->change([i] {
    auto& children = i->nodes[i->submenu_id].children;
    for (int c : children) {
      if (!i->nodes[c].sid.empty()) i->by_sid.erase(i->nodes[c].sid);
      i->nodes.erase(c);
    }
    children.clear();
    i->layout_changed(i->submenu_id);
    return core::ok_status();
  });
}

core::Status SniTray::append_submenu_entry(const TrayMenuEntry& entry) {
  Impl* i = impl_.get();
  return i->change([i, entry] {
    i->nodes[i->submenu_id].children.push_back(i->add_node(entry));
    i->layout_changed(i->submenu_id);
    return core::ok_status();
  });
}

core::Status SniTray::set_submenu_text(std::string_view text) {
  Impl* i = impl_.get();
  return i->change([i, text = std::string(text)] {
    i->nodes[i->submenu_id].text = text;
    i->properties_changed(i->submenu_id);
    return core::ok_status();
  });
}

core::Status SniTray::insert_submenu(std::size_t index) {
  Impl* i = impl_.get();
  return i->change([i, index]() -> core::Status {
    if (i->submenu_inserted) return core::ok_status();
    auto& top = i->nodes[0].children;
    top.insert(top.begin() + static_cast<std::ptrdiff_t>(std::min(index, top.size())), i->submenu_id);
    i->submenu_inserted = true;
    i->layout_changed(0);
    return core::ok_status();
  });
}

core::Status SniTray::remove_submenu() {
  Impl* i = impl_.get();
  return i->change([i] {
    auto& top = i->nodes[0].children;
    std::erase(top, i->submenu_id);
    i->submenu_inserted = false;
    i->layout_changed(0);
    return core::ok_status();
  });
}

}  // namespace qv::platform
