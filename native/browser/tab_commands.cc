#include "browser/tab_commands.h"

#include "browser/action_result.h"
#include "browser/bounded_wait.h"
#include "browser/json_fields.h"
#include "browser/page_eval.h"
#include "browser/tabs.h"
#include "browser/timing.h"

namespace qv::browser {

using core::Result;

asio::awaitable<Result<json::array>> list_tabs(SessionRef session) {
  auto tabs = co_await cdp_get_targets(session);
  if (!tabs) co_return core::err(std::move(tabs).error());
  if (session->user_chrome) {
    const auto mine = session->agent_tabs.get();
    for (auto& t : *tabs) t.mine = mine.count(t.id) > 0;
  }
  co_return tabs_json(*tabs);
}

asio::awaitable<Result<json::object>> open_tab(SessionRef session, std::string url) {
  json::object params;
  params["url"] = url;
  auto reply = co_await cdp_call(session, "Target.createTarget", std::move(params));
  if (!reply) co_return core::err(std::move(reply).error());
  const std::string id = text_at(object_at(*reply), "targetId");
  // Recorded before the attach, so the tab counts as the agent's even when
  // attaching fails.
  if (session->user_chrome) session->agent_tabs.with([&](auto& tabs) { tabs.insert(id); });
  auto attached = co_await cdp_attach_target(session, id);
  if (!attached) co_return core::err(std::move(attached).error());
  auto tabs = co_await cdp_get_targets(session);
  if (!tabs) co_return core::err(std::move(tabs).error());
  for (auto& t : *tabs) {
    if (t.id != id) continue;
    t.mine.reset();
    co_return tab_json(t);
  }
  co_return core::err("the tab was created but cannot be found");
}

asio::awaitable<Result<std::string>> close_tab(SessionRef session, std::string tab) {
  json::object params;
  params["targetId"] = tab;
  auto reply = co_await cdp_call(session, "Target.closeTarget", std::move(params));
  if (!reply) co_return core::err(std::move(reply).error());
  session->tab_sessions.with([&](auto& m) { m.erase(tab); });
  co_return "closed tab " + tab;
}

namespace {

// Sends the move itself; the verb that heads the message, or the failure.
asio::awaitable<Result<std::string>> start_move(SessionRef session, std::string cdp, NavigateMode mode,
                                                std::string url) {
  switch (mode) {
    case NavigateMode::Open: {
      json::object params;
      params["url"] = url;
      auto reply = co_await cdp_call(session, "Page.navigate", std::move(params), cdp);
      if (!reply) co_return core::err(std::move(reply).error());
      if (const json::value* e = object_at(*reply).if_contains("errorText"); e && e->is_string()) {
        co_return core::err("failed to open " + url + ": " + std::string(e->get_string()));
      }
      co_return std::string("opened");
    }
    case NavigateMode::Back: {
      auto r = co_await cdp_evaluate(session, cdp, "history.back()");
      if (!r) co_return core::err(std::move(r).error());
      co_return std::string("went back to");
    }
    case NavigateMode::Reload:
      break;
  }
  auto r = co_await cdp_call(session, "Page.reload", json::object(), cdp);
  if (!r) co_return core::err(std::move(r).error());
  co_return std::string("reloaded");
}

}  // namespace

// GCC 12 takes Asio's recycled coroutine frames, allocated and freed by the
// frame's own operators once inlined, for a mismatched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<Result<std::string>> navigate_tab(SessionRef session, NavigateArgs args) {
  const auto timing = browser_timing();
  auto tab = co_await cdp_current_tab(session, args.tab);
  if (!tab) co_return core::err(std::move(tab).error());
  const std::string cdp = tab->cdp_session;
  auto baseline = co_await page_url(session, cdp);
  // An unknown mode is reported only once the browser and the tab were found.
  auto mode = navigate_mode(args);
  if (!mode) co_return core::err(std::move(mode).error());
  auto verb = co_await start_move(session, cdp, *mode, args.url.value_or(""));
  if (!verb) co_return core::err(std::move(verb).error());

  const auto start = session->clock.steady_now();
  if (*mode != NavigateMode::Open) co_await pause_for(timing.history_pause);
  const bool settled = co_await wait_page_settled(session, cdp, timing.navigate_load, timing.navigate_quiet);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(session->clock.steady_now() - start).count();
  const std::string message =
      *verb + (settled ? " (page settled in " : " (page still busy after ") + std::to_string(ms) + " ms)";
  auto result = co_await page_state(std::move(baseline), message, std::nullopt, session, cdp);
  co_return action_result_json(result);
}
#pragma GCC diagnostic pop

}  // namespace qv::browser
