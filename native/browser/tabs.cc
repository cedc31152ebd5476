#include "browser/tabs.h"

#include "browser/json_fields.h"
#include "core/command_error.h"

namespace qv::browser {

using qv::core::CommandErrorCode;
using qv::core::coded_error;
using qv::core::Result;

json::object tab_json(const BrowserTab& tab) {
  json::object o;
  o["id"] = tab.id;
  o["title"] = tab.title;
  o["url"] = tab.url;
  if (tab.mine) o["mine"] = *tab.mine;
  return o;
}

json::array tabs_json(const std::vector<BrowserTab>& tabs) {
  json::array a;
  for (const auto& t : tabs) a.push_back(tab_json(t));
  return a;
}

asio::awaitable<Result<std::vector<BrowserTab>>> cdp_get_targets(SessionRef session) {
  auto reply = co_await cdp_call(session, "Target.getTargets", json::object());
  if (!reply) co_return core::err(std::move(reply).error());
  std::vector<BrowserTab> tabs;
  const json::value* infos = reply->is_object() ? reply->get_object().if_contains("targetInfos") : nullptr;
  if (!infos || !infos->is_array()) co_return tabs;
  for (const auto& info : infos->get_array()) {
    if (!info.is_object()) continue;
    const json::object& o = info.get_object();
    const json::value* type = o.if_contains("type");
    if (!type || !type->is_string() || type->get_string() != "page") continue;
    tabs.push_back(BrowserTab{text_at(o, "targetId"), text_at(o, "title"), text_at(o, "url"), std::nullopt});
  }
  co_return tabs;
}

asio::awaitable<Result<std::string>> cdp_create_target(SessionRef session) {
  json::object params;
  params["url"] = "about:blank";
  auto reply = co_await cdp_call(session, "Target.createTarget", std::move(params));
  if (!reply) co_return core::err(std::move(reply).error());
  std::string id = reply->is_object() ? text_at(reply->get_object(), "targetId") : std::string();
  session->agent_tabs.with([&](auto& tabs) { tabs.insert(id); });
  co_return id;
}

asio::awaitable<Result<std::string>> cdp_attach_target(SessionRef session, std::string target_id) {
  auto cached = session->tab_sessions.with([&](auto& m) -> std::optional<std::string> {
    auto it = m.find(target_id);
    if (it == m.end()) return std::nullopt;
    return it->second;
  });
  if (cached) co_return *cached;
  json::object params;
  params["targetId"] = target_id;
  params["flatten"] = true;
  auto reply = co_await cdp_call(session, "Target.attachToTarget", std::move(params));
  if (!reply) co_return core::err(std::move(reply).error());
  const json::value* sid = reply->is_object() ? reply->get_object().if_contains("sessionId") : nullptr;
  if (!sid || !sid->is_string()) co_return core::err("attachToTarget returned no sessionId");
  std::string cdp_session(sid->get_string());
  session->tab_sessions.with([&](auto& m) { m[target_id] = cdp_session; });
  // These domains make the browser send the console, dialog, frame and
  // network events the dispatcher records; a failure is no reason to fail.
  for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable", "Network.enable"}) {
    (void)co_await cdp_call(session, domain, json::object(), cdp_session);
  }
  co_return cdp_session;
}

asio::awaitable<Result<CurrentTab>> cdp_current_tab(SessionRef session, std::optional<std::string> tab) {
  auto tabs = co_await cdp_get_targets(session);
  if (!tabs) co_return core::err(std::move(tabs).error());
  std::string chosen;
  if (tab && !tab->empty()) {
    bool found = false;
    for (const auto& t : *tabs) {
      if (t.id == *tab) {
        found = true;
        break;
      }
    }
    if (!found) {
      co_return core::err(
          coded_error(CommandErrorCode::NOT_FOUND, "tab " + *tab + " not found; run tabs to see the current ones"));
    }
    chosen = *tab;
  } else if (session->user_chrome) {
    // The user's own tabs are never chosen without being named.
    const auto mine = session->agent_tabs.get();
    for (auto it = tabs->rbegin(); it != tabs->rend(); ++it) {
      if (mine.count(it->id)) {
        chosen = it->id;
        break;
      }
    }
    if (chosen.empty()) {
      auto created = co_await cdp_create_target(session);
      if (!created) co_return core::err(std::move(created).error());
      chosen = *created;
    }
  } else {
    if (tabs->empty()) {
      co_return core::err(coded_error(CommandErrorCode::NOT_FOUND, "no tab available; run new_tab or goto first"));
    }
    chosen = tabs->back().id;
  }
  auto attached = co_await cdp_attach_target(session, chosen);
  if (!attached) co_return core::err(std::move(attached).error());
  // A headless browser shows one tab of its window at a time: every other
  // one counts as hidden, so its timers, loads and input run throttled and a
  // settle wait there drags on for many seconds. Nobody sees a headless
  // window, so the tab a command works in is made the shown one first; a
  // browser on screen keeps the tab its user looks at.
  if (session->headless && !session->user_chrome) {
    (void)co_await cdp_call(session, "Page.bringToFront", json::object(), *attached);
  }
  co_return CurrentTab{chosen, *attached};
}

}  // namespace qv::browser
