#include "plugins/permissions.h"

#include <set>

#include "core/args.h"
#include "core/url.h"

namespace qv::plugins {
namespace {

// Every granted call; each grant is for the window "main" and local content.
const std::set<std::string, std::less<>>& allowed_calls() {
  // Built once on first use, which the language makes thread-safe, and only read afterwards.
  // std::less<> lets a string_view be looked up without building a std::string.
  static const std::set<std::string, std::less<>> table = [] {
    std::set<std::string, std::less<>> t;
    auto add = [&t](std::string_view plugin, std::initializer_list<const char*> ops) {
      // Keys are full call names such as "plugin:sql|load". Lookup is exact, so a new operation
      // stays refused until its own spelling is added here.
      for (const char* op : ops) t.insert("plugin:" + std::string(plugin) + "|" + op);
    };
    add("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                "supports_multiple_windows", "version", "shell_version",
                // The quit acknowledgement is the shell's own operation.
                "quit_ack"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                 "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                 "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                 "set_text", "text"});
    add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"});
    add("resources", {"close"});
    add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                 "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                 "set_visible"});
    // set_zoom is the page's name for set_webview_zoom.
    add("webview", {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "set_zoom",
                    "webview_position", "webview_size"});
    add("window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                   "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                   "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable",
                   "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                   "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                   "scene_identifier", "start_dragging", "theme", "title", "toggle_maximize"});
    add("clipboard", {"write_image", "write_text"});
    add("deep-link", {"get_current"});
    add("dialog", {"message", "open", "save"});
    add("fs", {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
               "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"});
    add("http", {"fetch", "fetch_cancel", "fetch_send", "fetch_read_body", "fetch_cancel_body"});
    add("notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
                         "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
                         "register_action_types", "register_listener", "remove_active", "request_permission",
                         "show"});
    add("opener", {"open_url", "reveal_item_in_dir"});
    add("process", {"restart"});
    add("sql", {"close", "execute", "load", "select"});
    add("store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
                  "reset", "save", "set", "values"});
    add("updater", {"check", "download", "download_and_install", "install"});
    return t;
  }();
  return table;
}

}  // namespace

// substr clamps to the length, so a name shorter than seven characters simply compares unequal.
bool is_plugin_call(std::string_view name) { return name.substr(0, 7) == "plugin:"; }

// The label is tested first, so for a window other than "main" even a listed call gets the same
// refusal as an unknown one.
core::Status check_plugin_permission(std::string_view name, std::string_view label) {
  if (label == "main" && allowed_calls().count(name)) return core::ok_status();
  return core::err("Command " + std::string(name) + " not allowed by ACL");
}

bool glob_match(std::string_view p, std::string_view s) {
  // Iterative wildcard match with one back-track point: linear enough for
  // the short patterns of the scopes.
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  // "a*b*c" against "aXXbYYc": the first star takes "XX", "b" matches, the second star becomes the
  // new back-track point and takes "YY", then "c" ends both strings together.
  while (si < s.size()) {
    // The star test must come before the literal one, or a '*' in the text would use up the
    // pattern's star as an ordinary character.
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (pi < p.size() && p[pi] == s[si]) {
      ++pi;
      ++si;
    } else if (star != std::string_view::npos) {
      // Mismatch: let the last star swallow one more character and retry the rest of the pattern
      // behind it. mark only grows, so the loop ends.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Trailing stars matched the empty run; anything else left in the pattern means the text ended
  // too early.
  return pi == p.size();
}

namespace {

// "<origin>/**": the URL's origin must equal the pattern's origin exactly,
// so "https://host.evil" or "https://host@evil" never pass as "https://host".
bool origin_pattern_admits(std::string_view pattern, std::string_view url) {
  std::string_view origin = pattern.substr(0, pattern.size() - 3);
  auto u = core::parse_url(url);
  if (!u) return false;
  if (!u->username.empty() || !u->password.empty()) return false;
  // A star in the origin is matched against the rebuilt origin only, so it cannot stretch into the
  // path or query.
  if (origin.find('*') != std::string_view::npos) return glob_match(origin, core::origin_string(*u));
  return core::origin_string(*u) == origin;
}

bool entry_admits(const std::string& pattern, std::string_view url) {
  if (pattern.size() > 3 && pattern.compare(pattern.size() - 3, 3, "/**") == 0) {
    return origin_pattern_admits(pattern, url);
  }
  return glob_match(pattern, url);
}

}  // namespace

// An empty allow list admits nothing, and a single matching deny entry overrides any number of
// allow matches.
bool UrlScope::admits(std::string_view url) const {
  bool allowed = false;
  for (const auto& a : allow) allowed = allowed || entry_admits(a, url);
  if (!allowed) return false;
  for (const auto& d : deny) {
    if (entry_admits(d, url)) return false;
  }
  return true;
}

UrlScope http_url_scope(const core::ServiceConfig& c) {
  UrlScope s;
  auto add = [&s](const std::string& origin) {
    if (!origin.empty()) s.allow.push_back(origin + "/**");
  };
  add(c.prod_origin);
  // An overridden configuration keeps just the production and development origins; the API host
  // and the local service drop out.
  if (!c.overridden) {
    add("https://api." + c.api_host);
    add(c.local_origin);
    if (!c.local_origin.empty()) add("http://localhost:7001");
  }
  add(c.dev_origin);
  return s;
}

UrlScope opener_url_scope() {
  return UrlScope{{"mailto:*", "tel:*", "http://*", "https://*", "weixin://*", "x-apple.systempreferences:*",
                   "ms-settings:privacy-microphone"},
                  {}};
}

void register_fs_scope_commands(core::CommandBodies& bodies) {
  for (const char* op : {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                         "read_text_file_lines_next"}) {
    bodies.add_extra(std::string("plugin:fs|") + op, core::CommandKind::Asynchronous, [](core::CommandCall call) {
      auto path = core::arg_optional_string(call, "path");
      // A missing path and one that cannot be read as text both leave the part after the colon
      // empty; the call is rejected either way.
      call.reply.reject("forbidden path: " + (path && *path ? **path : std::string()));
    });
  }
}

}  // namespace qv::plugins
