#include "desktop/desktop_commands.h"

#include <array>
#include <mutex>

#include "core/app_host.h"
#include "core/args.h"
#include "core/window_ops.h"
#include "desktop/badge.h"
#include "desktop/crash_log.h"
#include "desktop/launch_background.h"
#include "desktop/tray.h"

namespace qv::desktop {
namespace {

using core::CommandCall;
using core::FieldSpec;
using core::RecordContext;
namespace json = boost::json;

std::mutex g_services_mu;
DesktopServices& services_slot() {
  static DesktopServices s;
  return s;
}

void emit(std::string_view event, json::value payload) {
  if (auto app = core::installed_app_host()) app->emit(event, std::move(payload));
}

void tray_action(const std::string& action) { emit("tray-action", json::value(action)); }

// --- record decoders -------------------------------------------------------

template <class R>
core::Decoder<R> record_decoder(std::string_view name, std::function<std::vector<FieldSpec>(R&)> fields) {
  return [name = std::string(name), fields](const json::value& v, const RecordContext& ctx) -> core::Result<R> {
    R r{};
    const auto specs = fields(r);
    if (auto reason = core::decode_record(v, ctx, name, specs)) return core::err(std::move(*reason));
    return r;
  };
}

template <class R, class T>
FieldSpec nested_field(std::string_view key, bool required, R& record, T R::*member, core::Decoder<T> decode) {
  return {key, required, [&record, member, decode](const json::value& v, const RecordContext& ctx) {
            auto r = decode(v, ctx);
            if (!r) return std::optional<std::string>(std::move(r).error());
            record.*member = std::move(*r);
            return std::optional<std::string>();
          }};
}

core::Decoder<ItemState> item_state_decoder() {
  return record_decoder<ItemState>("ItemState", [](ItemState& s) {
    return std::vector<FieldSpec>{core::record_field("text", true, s, &ItemState::text),
                                  core::record_field("enabled", true, s, &ItemState::enabled)};
  });
}

core::Decoder<CheckState> check_state_decoder() {
  return record_decoder<CheckState>("CheckState", [](CheckState& s) {
    return std::vector<FieldSpec>{core::record_field("text", true, s, &CheckState::text),
                                  core::record_field("enabled", true, s, &CheckState::enabled),
                                  core::record_field("checked", true, s, &CheckState::checked)};
  });
}

core::Decoder<TrayBoards> boards_decoder() {
  auto item = record_decoder<TrayBoardItem>("TrayBoardItem", [](TrayBoardItem& i) {
    return std::vector<FieldSpec>{core::record_field("id", true, i, &TrayBoardItem::id),
                                  core::record_field("text", true, i, &TrayBoardItem::text),
                                  core::record_field("enabled", true, i, &TrayBoardItem::enabled)};
  });
  return record_decoder<TrayBoards>("TrayBoards", [item](TrayBoards& b) {
    core::Decoder<std::vector<TrayBoardItem>> items = [item](const json::value& v, const RecordContext& ctx) {
      return core::decode_list<TrayBoardItem>(v, ctx, item);
    };
    return std::vector<FieldSpec>{core::record_field("text", true, b, &TrayBoards::text),
                                  nested_field("items", true, b, &TrayBoards::items, items)};
  });
}

core::Decoder<TrayMenuModel> tray_model_decoder() {
  return record_decoder<TrayMenuModel>("TrayMenuModel", [](TrayMenuModel& m) {
    core::Decoder<std::optional<ItemState>> notices = [](const json::value& v, const RecordContext& ctx)
        -> core::Result<std::optional<ItemState>> {
      if (v.is_null()) return std::optional<ItemState>();
      auto r = item_state_decoder()(v, ctx);
      if (!r) return core::err(std::move(r).error());
      return std::optional<ItemState>(std::move(*r));
    };
    core::Decoder<std::optional<TrayBoards>> boards = [](const json::value& v, const RecordContext& ctx)
        -> core::Result<std::optional<TrayBoards>> {
      if (v.is_null()) return std::optional<TrayBoards>();
      auto r = boards_decoder()(v, ctx);
      if (!r) return core::err(std::move(r).error());
      return std::optional<TrayBoards>(std::move(*r));
    };
    core::Decoder<bool> attention = [](const json::value& v, const RecordContext&) -> core::Result<bool> {
      if (v.is_null()) return false;
      return core::decode_bool(v);
    };
    return std::vector<FieldSpec>{core::record_field("tooltip", true, m, &TrayMenuModel::tooltip),
                                  nested_field("runs", true, m, &TrayMenuModel::runs, item_state_decoder()),
                                  nested_field("tasks", true, m, &TrayMenuModel::tasks, item_state_decoder()),
                                  nested_field("remote", true, m, &TrayMenuModel::remote, check_state_decoder()),
                                  nested_field("notices", false, m, &TrayMenuModel::notices, notices),
                                  nested_field("update", true, m, &TrayMenuModel::update, item_state_decoder()),
                                  nested_field("attention", false, m, &TrayMenuModel::attention, attention),
                                  nested_field("boards", false, m, &TrayMenuModel::boards, boards)};
  });
}

core::Decoder<TrayLabels> labels_decoder() {
  return record_decoder<TrayLabels>("TrayLabels", [](TrayLabels& l) {
    return std::vector<FieldSpec>{core::record_field("show", true, l, &TrayLabels::show),
                                  core::record_field("newChat", true, l, &TrayLabels::new_chat),
                                  core::record_field("runsIdle", true, l, &TrayLabels::runs_idle),
                                  core::record_field("tasks", true, l, &TrayLabels::tasks),
                                  core::record_field("remote", true, l, &TrayLabels::remote),
                                  core::record_field("autostart", true, l, &TrayLabels::autostart),
                                  core::record_field("update", true, l, &TrayLabels::update),
                                  core::record_field("settings", true, l, &TrayLabels::settings),
                                  core::record_field("quit", true, l, &TrayLabels::quit),
                                  core::record_field("noticesPlaceholder", true, l, &TrayLabels::notices_placeholder)};
  });
}

struct NotifyPayload {
  std::string id;
  std::string title;
  std::optional<std::string> body;
  bool sound = false;
  std::optional<std::string> thread_id;
  std::optional<std::string> action_label;
  std::map<std::string, std::string> extra;
};

core::Decoder<NotifyPayload> notify_payload_decoder() {
  return record_decoder<NotifyPayload>("NotifyPayload", [](NotifyPayload& p) {
    core::Decoder<std::map<std::string, std::string>> extra =
        [](const json::value& v, const RecordContext&) -> core::Result<std::map<std::string, std::string>> {
      std::map<std::string, std::string> out;
      if (v.is_null()) return out;
      if (!v.is_object()) return core::err(core::invalid_type(v, "a map"));
      for (const auto& kv : v.get_object()) {
        if (!kv.value().is_string()) return core::err(core::invalid_type(kv.value(), "a string"));
        out[std::string(kv.key())] = std::string(kv.value().get_string());
      }
      return out;
    };
    core::Decoder<bool> sound = [](const json::value& v, const RecordContext&) -> core::Result<bool> {
      if (v.is_null()) return false;
      return core::decode_bool(v);
    };
    return std::vector<FieldSpec>{core::record_field("id", true, p, &NotifyPayload::id),
                                  core::record_field("title", true, p, &NotifyPayload::title),
                                  core::record_field("body", false, p, &NotifyPayload::body),
                                  nested_field("sound", false, p, &NotifyPayload::sound, sound),
                                  core::record_field("threadId", false, p, &NotifyPayload::thread_id),
                                  core::record_field("actionLabel", false, p, &NotifyPayload::action_label),
                                  nested_field("extra", false, p, &NotifyPayload::extra, extra)};
  });
}

// --- command bodies ----------------------------------------------------------

void register_tray_commands(core::CommandBodies& bodies) {
  bodies.add("tray_sync", [](CommandCall call) {
    auto model = core::read_arg<TrayMenuModel>(call, "model", tray_model_decoder());
    if (!model) return call.reply.reject(model.error());
    auto tray = tray_state();
    if (!tray) return call.reply.resolve(nullptr);
    if (auto st = tray->sync(*model); !st) return call.reply.reject(st.error());
    call.reply.resolve(nullptr);
  });
  bodies.add("tray_set_labels", [](CommandCall call) {
    auto labels = core::read_arg<TrayLabels>(call, "labels", labels_decoder());
    if (!labels) return call.reply.reject(labels.error());
    auto tray = tray_state();
    if (!tray) return call.reply.resolve(nullptr);
    if (auto st = tray->set_labels(*labels); !st) return call.reply.reject(st.error());
    call.reply.resolve(nullptr);
  });
  bodies.add("tray_show_window", [](CommandCall call) {
    core::show_main_window();
    call.reply.resolve(nullptr);
  });
  bodies.add("autostart_status", [](CommandCall call) { call.reply.resolve(autostart_enabled()); });
  bodies.add("autostart_set", [](CommandCall call) {
    auto enabled = core::arg_bool(call, "enabled");
    if (!enabled) return call.reply.reject(enabled.error());
    auto r = set_autostart(*enabled);
    if (!r) return call.reply.reject(r.error());
    call.reply.resolve(*r);
  });
}

void register_notification_commands(core::CommandBodies& bodies) {
  bodies.add("notify_native_available", [](CommandCall call) { call.reply.resolve(true); });
  for (const char* name : {"notify_permission", "notify_request"}) {
    bodies.add(name, [](CommandCall call) { call.reply.resolve("granted"); });
  }
  bodies.add("notify_show", [](CommandCall call) {
    auto p = core::read_arg<NotifyPayload>(call, "payload", notify_payload_decoder());
    if (!p) return call.reply.reject(p.error());
    auto notifier = desktop_services().notifier;
    if (!notifier) return call.reply.reject("failed to deliver the desktop notification: no notification service");
    platform::Notification n{p->title, p->body && !p->body->empty() ? p->body : std::nullopt, p->sound,
                             p->action_label, p->extra};
    if (auto st = notifier->show(n); !st) {
      return call.reply.reject("failed to deliver the desktop notification: " + st.error());
    }
    call.reply.resolve(true);
  });
  bodies.add("badge_sync", [](CommandCall call) {
    auto count = core::arg_i64(call, "count");
    if (!count) return call.reply.reject(count.error());
    auto window = core::installed_window_ops();
    if (!window->exists()) return call.reply.reject("main window does not exist; cannot set the badge");
    if (auto st = window->set_icon(window_icon_for_badge(*count)); !st) {
      return call.reply.reject("failed to set the taskbar overlay: " + st.error());
    }
    if (auto launcher = desktop_services().launcher_count) launcher(*count);
    call.reply.resolve(nullptr);
  });
  bodies.add("request_attention", [](CommandCall call) {
    auto window = core::installed_window_ops();
    if (!window->exists()) return call.reply.reject("main window does not exist; cannot request attention");
    if (auto st = window->request_attention(); !st) return call.reply.reject("failed to request attention: " + st.error());
    call.reply.resolve(nullptr);
  });
}

void register_window_commands(core::CommandBodies& bodies) {
  bodies.add("titlebar_set_codex_traffic_lights", [](CommandCall call) {
    if (call.webview_label != "main") return call.reply.reject("current webview is not a WebviewWindow");
    auto codex = core::arg_bool(call, "codex");
    if (!codex) return call.reply.reject(codex.error());
    call.reply.resolve(nullptr);
  });
  register_launch_background_command(bodies);
  bodies.add("blackbox_put", [](CommandCall call) {
    auto scene = core::arg_string(call, "scene");
    if (!scene) return call.reply.reject(scene.error());
    blackbox_put(call.webview_label, *scene, *desktop_services().clock);
    call.reply.resolve(nullptr);
  });
  bodies.add("crash_scene_take", [](CommandCall call) { call.reply.resolve(crash_scene_take(call.webview_label)); });
}

}  // namespace

void install_desktop_services(DesktopServices services) {
  if (!services.clock) services.clock = &core::system_clock();
  platform::install_notifier(services.notifier);
  if (services.notifier) {
    services.notifier->on_activated([](const std::map<std::string, std::string>& extra) {
      core::show_main_window();
      json::object payload;
      for (const auto& [k, v] : extra) payload[k] = v;
      emit("notification-activated", std::move(payload));
    });
  }
  std::lock_guard lock(g_services_mu);
  services_slot() = std::move(services);
}

DesktopServices desktop_services() {
  std::lock_guard lock(g_services_mu);
  return services_slot();
}

bool autostart_enabled() {
  auto a = desktop_services().autostart;
  return a && a->enabled();
}

core::Result<bool> set_autostart(bool enabled) {
  auto a = desktop_services().autostart;
  core::Status done = a ? a->set(enabled) : core::Status(core::err("launch at login is not available"));
  const bool now = autostart_enabled();
  if (auto tray = tray_state()) (void)tray->menu().set_checked("autostart", now);
  emit("autostart-changed", now);
  if (!done) return core::err(done.error());
  return now;
}

void on_tray_activate() { core::show_main_window(); }

void on_tray_menu_event(const std::string& id) {
  static const std::array<std::pair<const char*, bool>, 7> kForwarded{{{"new-chat", true},
                                                                       {"runs", false},
                                                                       {"tasks", true},
                                                                       {"remote", false},
                                                                       {"notices", true},
                                                                       {"update", false},
                                                                       {"settings", true}}};
  // The page's names for the clicks that differ from the menu ids.
  auto action_of = [](const std::string& menu_id) -> std::string {
    if (menu_id == "runs") return "stop-runs";
    if (menu_id == "remote") return "toggle-remote";
    return menu_id;
  };
  if (id == "show") return core::show_main_window();
  if (id == "autostart") {
    (void)set_autostart(!autostart_enabled());
    return;
  }
  if (id == "quit") {
    if (auto quit = desktop_services().quit) quit();
    return;
  }
  for (const auto& [menu_id, shows] : kForwarded) {
    if (id != menu_id) continue;
    if (shows) core::show_main_window();
    return tray_action(action_of(id));
  }
  if (id.rfind("board:", 0) == 0) {
    if (id.rfind("board:open:", 0) == 0) core::show_main_window();
    tray_action(id);
  }
}

core::RgbaImage window_icon_for_badge(std::int64_t count) {
  static const core::RgbaImage plain = tray_base_icon();
  static const core::RgbaImage dotted = overlay_bottom_right(plain, badge_dot_image());
  return count >= 1 ? dotted : plain;
}

void register_desktop_commands(core::CommandBodies& bodies) {
  register_tray_commands(bodies);
  register_notification_commands(bodies);
  register_window_commands(bodies);
}

}  // namespace qv::desktop
