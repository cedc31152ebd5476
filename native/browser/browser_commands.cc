#include "browser/browser_commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "browser/browser_args.h"
#include "browser/browser_lifecycle.h"
#include "browser/cdp_session.h"
#include "browser/managed_launch.h"
#include "browser/tab_commands.h"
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

}  // namespace

void register_browser_commands(core::CommandBodies& bodies) {
  bodies.add("browser_console", [](CommandCall call) { read_log(std::move(call), &BrowserSession::console_log); });
  bodies.add("browser_network", [](CommandCall call) { read_log(std::move(call), &BrowserSession::network_log); });
  bodies.add("browser_status", [](CommandCall call) { answer(call, collect_browser_status(call.app.get())); });
  bodies.add("browser_open", [](CommandCall call) {
    auto headless = core::arg_optional_bool(call, "headless");
    if (!headless) return call.reply.reject(std::move(headless).error());
    spawn_body(open_body(std::move(call), headless->value_or(false)));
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
