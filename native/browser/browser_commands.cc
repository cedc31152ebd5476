#include "browser/browser_commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "browser/browser_args.h"
#include "browser/browser_lifecycle.h"
#include "browser/cdp_session.h"
#include "browser/connector/connector_install.h"
#include "browser/managed_launch.h"
#include "browser/page_commands.h"
#include "browser/tab_commands.h"
#include "browser/user_browser.h"
#include "core/args.h"
#include "core/json.h"
#include "core/runtime.h"

namespace qv::browser {

namespace {

using core::CommandCall;

// Runs the command's coroutine on the runtime, which answers the call. Were
// no runtime running, the dropped call would be rejected.
void spawn_body(asio::awaitable<void> task) {
  if (core::Runtime* rt = core::Runtime::current()) asio::co_spawn(rt->executor(), std::move(task), asio::detached);
}

template <class T>
void answer(CommandCall& call, core::Result<T> r) {
  if (!r) return call.reply.reject(std::move(r).error());
  call.reply.resolve(json::value(std::move(*r)));
}

// browser_console and browser_network: the filtered read of one log ring.
void read_log(CommandCall call, const std::shared_ptr<LogRing> BrowserSession::*ring) {
  auto args = read_record_arg<EventsArgs>(call, decode_events_args);
  if (!args) return call.reply.reject(std::move(args).error());
  auto session = require_browser();
  if (!session) return call.reply.reject(std::move(session).error());
  json::array lines;
  for (auto& line : ((**session).*ring)->read(*args)) lines.emplace_back(std::move(line));
  call.reply.resolve(std::move(lines));
}

asio::awaitable<void> open_body(CommandCall call, bool headless) {
  auto launched = co_await launch_managed_browser(call.app, headless);
  if (!launched) co_return call.reply.reject(std::move(launched).error());
  answer(call, collect_browser_status(call.app.get()));
}

asio::awaitable<void> close_body(CommandCall call) { call.reply.resolve(json::value(co_await close_browser())); }

asio::awaitable<void> record_body(CommandCall call, asio::awaitable<core::Result<json::object>> task) {
  answer(call, co_await std::move(task));
}

asio::awaitable<void> tabs_body(CommandCall call, SessionRef session) { answer(call, co_await list_tabs(session)); }

asio::awaitable<void> new_tab_body(CommandCall call, SessionRef session, std::string url) {
  answer(call, co_await open_tab(session, std::move(url)));
}

asio::awaitable<void> close_tab_body(CommandCall call, SessionRef session, std::string tab) {
  answer(call, co_await close_tab(session, std::move(tab)));
}

asio::awaitable<void> navigate_body(CommandCall call, SessionRef session, NavigateArgs args) {
  auto text = co_await navigate_tab(session, std::move(args));
  if (!text) co_return call.reply.reject(std::move(text).error());
  auto parsed = core::parse_json(*text);
  if (!parsed) co_return call.reply.reject(std::move(parsed).error());
  call.reply.resolve(std::move(parsed->value));
}

asio::awaitable<void> page_body(CommandCall call, asio::awaitable<PageAnswer> task) {
  auto r = co_await std::move(task);
  if (!r) co_return call.reply.reject(std::move(r).error());
  call.reply.resolve(std::move(*r));
}

// A page command: its record under "args" (refused before the browser is
// looked at), then the live session, then the work.
template <class Args>
void add_page_command(core::CommandBodies& bodies, std::string_view name, core::Decoder<Args> decode,
                      asio::awaitable<PageAnswer> (*run)(SessionRef, Args)) {
  bodies.add(std::string(name), [decode = std::move(decode), run](CommandCall call) {
    auto args = read_record_arg<Args>(call, decode);
    if (!args) return call.reply.reject(std::move(args).error());
    auto session = require_browser();
    if (!session) return call.reply.reject(std::move(session).error());
    spawn_body(page_body(std::move(call), run(*session, std::move(*args))));
  });
}

}  // namespace

void register_browser_commands(core::CommandBodies& bodies) {
  add_page_command<SnapshotArgs>(bodies, "browser_snapshot", decode_snapshot_args, snapshot_page);
  add_page_command<ActArgs>(bodies, "browser_act", decode_act_args, act_on_element);
  add_page_command<PointArgs>(bodies, "browser_point", decode_point_args, point_lookup);
  add_page_command<KeyArgs>(bodies, "browser_key", decode_key_args, press_key);
  add_page_command<ScrollArgs>(bodies, "browser_scroll", decode_scroll_args, scroll_page);
  add_page_command<TextArgs>(bodies, "browser_text", decode_text_args, page_text);
  add_page_command<EvalArgs>(bodies, "browser_eval", decode_eval_args, evaluate_in_page);
  add_page_command<ShotArgs>(bodies, "browser_screenshot", decode_shot_args, screenshot_page);
  bodies.add("browser_front", [](CommandCall call) {
    auto tab = core::arg_optional_string(call, "tab");
    if (!tab) return call.reply.reject(std::move(tab).error());
    auto session = require_browser();
    if (!session) return call.reply.reject(std::move(session).error());
    spawn_body(page_body(std::move(call), bring_to_front(*session, std::move(*tab))));
  });
  bodies.add("browser_frame", [](CommandCall call) {
    auto since = core::arg_optional_u64(call, "since");
    if (!since) return call.reply.reject(std::move(since).error());
    spawn_body(page_body(std::move(call), live_frame(browser_session(), *since)));
  });
  bodies.add("browser_console", [](CommandCall call) { read_log(std::move(call), &BrowserSession::console_log); });
  bodies.add("browser_network", [](CommandCall call) { read_log(std::move(call), &BrowserSession::network_log); });
  bodies.add("browser_status", [](CommandCall call) { answer(call, collect_browser_status(call.app.get())); });
  bodies.add("browser_open", [](CommandCall call) {
    auto headless = core::arg_optional_bool(call, "headless");
    if (!headless) return call.reply.reject(std::move(headless).error());
    spawn_body(open_body(std::move(call), headless->value_or(false)));
  });
  bodies.add("browser_attach", [](CommandCall call) {
    auto app = call.app;
    spawn_body(record_body(std::move(call), attach_user_browser(std::move(app))));
  });
  bodies.add("browser_import_login", [](CommandCall call) {
    auto url = core::arg_string(call, "url");
    if (!url) return call.reply.reject(std::move(url).error());
    auto app = call.app;
    spawn_body(record_body(std::move(call), import_login(std::move(app), std::move(*url))));
  });
  bodies.add("browser_install_extension", [](CommandCall call) {
    auto browser = core::arg_string(call, "browser");
    if (!browser) return call.reply.reject(std::move(browser).error());
    auto app = call.app;
    spawn_body(record_body(std::move(call), install_extension(std::move(app), std::move(*browser))));
  });
  bodies.add("browser_close", [](CommandCall call) { spawn_body(close_body(std::move(call))); });
  bodies.add("browser_tabs", [](CommandCall call) {
    auto session = require_browser();
    if (!session) return call.reply.reject(std::move(session).error());
    spawn_body(tabs_body(std::move(call), *session));
  });
  bodies.add("browser_new_tab", [](CommandCall call) {
    auto url = core::arg_optional_string(call, "url");
    if (!url) return call.reply.reject(std::move(url).error());
    auto session = require_browser();
    if (!session) return call.reply.reject(std::move(session).error());
    spawn_body(new_tab_body(std::move(call), *session, url->value_or("about:blank")));
  });
  bodies.add("browser_close_tab", [](CommandCall call) {
    auto tab = core::arg_string(call, "tab");
    if (!tab) return call.reply.reject(std::move(tab).error());
    auto session = require_browser();
    if (!session) return call.reply.reject(std::move(session).error());
    spawn_body(close_tab_body(std::move(call), *session, std::move(*tab)));
  });
  bodies.add("browser_navigate", [](CommandCall call) {
    auto args = read_record_arg<NavigateArgs>(call, decode_navigate_args);
    if (!args) return call.reply.reject(std::move(args).error());
    auto session = require_browser();
    if (!session) return call.reply.reject(std::move(session).error());
    spawn_body(navigate_body(std::move(call), *session, std::move(*args)));
  });
}

}  // namespace qv::browser
