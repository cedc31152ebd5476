#include "platform/opener.h"

#include <gio/gio.h>

#include "platform/glib_handles.h"

namespace qv::platform {
namespace {

constexpr int kShowItemsTimeoutMs = 2000;

core::Status launch_for_file(GFile* file) {
  GErrorSlot e;
  GObjectPtr<GFileInfo> info(g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                               nullptr, e.out()));
  if (!info) return core::err(e.message_or("cannot read the file's type"));
  const char* type = g_file_info_get_content_type(info.get());
  if (!type) return core::err("cannot tell the file's type");
  GObjectPtr<GAppInfo> app(g_app_info_get_default_for_type(type, FALSE));
  if (!app) {
    GCharPtr description(g_content_type_get_description(type));
    return core::err("no application is registered to open " + std::string(description ? description.get() : type) +
                     " files (" + type + ")");
  }
  GList files{};
  files.data = file;
  if (!g_app_info_launch(app.get(), &files, nullptr, e.out())) return core::err(e.message_or("failed to start the application"));
  return core::ok_status();
}

bool show_items(const std::string& uri) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const char* uris[] = {uri.c_str(), nullptr};
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs,
      nullptr, nullptr));
  return reply != nullptr;
}

class GioOpener final : public Opener {
 public:
  core::Status open_path(const std::string& path) override {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    return launch_for_file(file.get());
  }

  core::Status open_uri(const std::string& uri) override {
    GErrorSlot e;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, e.out())) return core::err(e.message_or("failed"));
    return core::ok_status();
  }

  core::Status reveal_path(const std::string& path) override {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    if (uri && show_items(uri.get())) return core::ok_status();
    // No file manager service: open the folder that holds the item.
    GObjectPtr<GFile> parent(g_file_get_parent(file.get()));
    if (!parent) return core::err("no file manager to show " + path);
    return launch_for_file(parent.get());
  }
};

}  // namespace

Opener& desktop_opener() {
  static GioOpener opener;
  return opener;
}

}  // namespace qv::platform
