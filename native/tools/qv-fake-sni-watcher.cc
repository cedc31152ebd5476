// A stand-in tray watcher for tests: owns org.kde.StatusNotifierWatcher on the
// bus named by DBUS_SESSION_BUS_ADDRESS, keeps the items that register, and
// reports a registered tray host or not, as its flag says. The flag can be
// switched while it runs through com.tarvell.QvFakeWatcher.SetHost(b), which
// also sends the host signal a real watcher sends.
// Prints "ready" once it owns the name, "registered <service>" for each item
// and "host on" / "host off" for each switch; exits on SIGTERM or SIGINT, or
// with status 1 if the name is lost.
#include <gio/gio.h>
#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "/StatusNotifierWatcher";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface>"
    "<interface name='com.tarvell.QvFakeWatcher'>"
    "<method name='SetHost'><arg name='registered' type='b' direction='in'/></method>"
    "</interface></node>";

struct State {
  bool host = false;
  int exit_code = 0;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
  GDBusConnection* connection = nullptr;
  std::vector<std::string> items;
};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void emit(State* state, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(state->connection, nullptr, kPath, kWatcher, signal, args, nullptr);
}

void set_host(State* state, bool host) {
  if (state->host == host) return;
  state->host = host;
  emit(state, host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr);
  say(host ? "host on" : "host off");
}

// An item is known by its owner's name: the service text as given when it is
// a bus name, else the sender's name.
void register_item(State* state, const char* sender, const char* service) {
  std::string entry = service[0] == '/' ? std::string(sender) + service : std::string(service);
  if (std::find(state->items.begin(), state->items.end(), entry) == state->items.end()) {
    state->items.push_back(entry);
  }
  emit(state, "StatusNotifierItemRegistered", g_variant_new("(s)", entry.c_str()));
  say("registered " + entry);
}

void call_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    register_item(state, sender, service);
  } else if (std::strcmp(method, "SetHost") == 0) {
    gboolean host = FALSE;
    g_variant_get(params, "(b)", &host);
    set_host(state, host != FALSE);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                       gpointer data) {
  const auto* state = static_cast<State*>(data);
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(state->host);
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& item : state->items) g_variant_builder_add(&b, "s", item.c_str());
  return g_variant_builder_end(&b);
}

const GDBusInterfaceVTable kVtable = {call_method, get_property, nullptr, {}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* state = static_cast<State*>(data);
  state->connection = connection;
  for (int i = 0; state->node->interfaces[i] != nullptr; ++i) {
    g_dbus_connection_register_object(connection, kPath, state->node->interfaces[i], &kVtable, state, nullptr,
                                      nullptr);
  }
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) { say("ready"); }

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  auto* state = static_cast<State*>(data);
  state->exit_code = 1;
  g_main_loop_quit(state->loop);
}

gboolean on_signal(gpointer data) {
  g_main_loop_quit(static_cast<State*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  if (argc != 2 || (std::strcmp(argv[1], "--host") != 0 && std::strcmp(argv[1], "--no-host") != 0)) {
    std::fprintf(stderr, "usage: %s --host | --no-host\n", argv[0]);
    return 2;
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    std::fprintf(stderr, "%s: DBUS_SESSION_BUS_ADDRESS is not set\n", argv[0]);
    return 2;
  }
  state.host = std::strcmp(argv[1], "--host") == 0;

  std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(g_dbus_node_info_new_for_xml(kIntrospection, nullptr),
                                                                       &g_dbus_node_info_unref);
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE), &g_main_loop_unref);
  state.node = node.get();
  state.loop = loop.get();
  g_unix_signal_add(SIGTERM, on_signal, &state);
  g_unix_signal_add(SIGINT, on_signal, &state);

  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, kWatcher, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus,
                                     on_name_acquired, on_name_lost, &state, nullptr);
  g_main_loop_run(loop.get());
  g_bus_unown_name(owner);
  return state.exit_code;
}
