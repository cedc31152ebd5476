// Deep links: forwarding to the page, the start URLs and the desktop's
// registration of the quorvik scheme.
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <fstream>

#include "core/data_dirs.h"
#include "core/json.h"
#include "core/url.h"
#include "host/shell_state.h"
#include "platform/glib_handles.h"

namespace qv::host {

void on_deep_link_urls(std::string_view payload_text) {
  auto parsed = core::parse_json(payload_text);
  if (!parsed || !parsed->value.is_array()) return;
  std::vector<std::string> urls;
  for (const auto& v : parsed->value.get_array()) {
    if (!v.is_string()) return;
    auto u = core::parse_url(std::string_view(v.get_string()));
    if (!u) return;  // one bad element drops the whole announcement
    urls.push_back(u->href());
  }
  auto app = shell().app;
  if (!app) return;
  for (auto& u : urls) app->emit("deep-link", core::json::value(u));
}

const std::vector<std::string>& start_urls() {
  static const std::vector<std::string> urls = [] {
    std::vector<std::string> out;
    for (const auto& a : shell().args.deep_links) {
      if (auto u = core::parse_url(a)) out.push_back(u->href());
    }
    return out;
  }();
  return urls;
}

void register_url_scheme() {
  auto home = core::home_dir();
  if (!home) return;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path apps = (xdg && *xdg && xdg[0] == '/') ? std::filesystem::path(xdg) : *home / ".local/share";
  apps /= "applications";
  std::error_code ec;
  std::filesystem::create_directories(apps, ec);
  if (ec) return;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  std::string path(exe, static_cast<std::size_t>(n));
  // Desktop-entry Exec quoting: the path in double quotes with its specials escaped.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    quoted.push_back(c);
  }
  quoted += "\"";
  const std::filesystem::path file = apps / "com.tarvell.quorvik.desktop";
  {
    std::ofstream o(file, std::ios::trunc);
    o << "[Desktop Entry]\nType=Application\nName=Quorvik\nExec=" << quoted
      << " %u\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/quorvik;\n";
    if (!o) return;
  }
  platform::GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
  if (!info) return;
  g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), "x-scheme-handler/quorvik", nullptr);
}

}  // namespace qv::host
