#include "platform/launcher_entry.h"

namespace qv::platform {

void emit_launcher_count(DbusThread& bus, const std::string& desktop_file, std::int64_t count) {
  const std::string uri = "application://" + desktop_file;
  bus.post([&bus, uri, count] {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count > 0 ? count : 0));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    g_dbus_connection_emit_signal(bus.connection(), nullptr, "/com/tarvell/quorvik", "com.canonical.Unity.LauncherEntry",
                                  "Update", g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
  });
}

}  // namespace qv::platform
