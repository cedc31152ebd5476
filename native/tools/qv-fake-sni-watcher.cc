// A stand-in tray watcher for tests: owns org.kde.StatusNotifierWatcher on the
// bus named by DBUS_SESSION_BUS_ADDRESS and reports a registered tray host or
// not, as its flag says. Prints "ready" once it owns the name; exits on
// SIGTERM or SIGINT, or with status 1 if the name is lost.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "</interface></node>";

struct State {
  bool host = false;
  int exit_code = 0;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
};

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* property, GError**, gpointer data) {
  const auto* state = static_cast<State*>(data);
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) {
    return g_variant_new_boolean(state->host);
  }
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable kVtable = {nullptr, get_property, nullptr, {}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
  auto* state = static_cast<State*>(data);
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher",
                                    state->node->interfaces[0], &kVtable, state, nullptr, nullptr);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
}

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
  if (argc != 2 ||
      (std::strcmp(argv[1], "--host") != 0 && std::strcmp(argv[1], "--no-host") != 0)) {
    std::fprintf(stderr, "usage: %s --host | --no-host\n", argv[0]);
    return 2;
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    std::fprintf(stderr, "%s: DBUS_SESSION_BUS_ADDRESS is not set\n", argv[0]);
    return 2;
  }
  state.host = std::strcmp(argv[1], "--host") == 0;

  std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(
      g_dbus_node_info_new_for_xml(kIntrospection, nullptr), &g_dbus_node_info_unref);
  std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                &g_main_loop_unref);
  state.node = node.get();
  state.loop = loop.get();
  g_unix_signal_add(SIGTERM, on_signal, &state);
  g_unix_signal_add(SIGINT, on_signal, &state);

  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher",
                                     G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name_acquired,
                                     on_name_lost, &state, nullptr);
  g_main_loop_run(loop.get());
  g_bus_unown_name(owner);
  return state.exit_code;
}
