/*
 * Runs scripts in a page through the session's Runtime.evaluate call and builds waiting and
 * before/after reporting on top of the answers. Two evaluators share the same parameters: one
 * keeps error texts, the other reduces the answer to an optional string for polling. The settle
 * wait combines such polls with the request times held in the session. Around an action, page_url
 * is taken first and its baseline is later moved into page_state, which compares it with the
 * session's current tabs and log totals.
 */
#include "browser/page_eval.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>

#include "browser/bounded_wait.h"
#include "browser/page_scripts.h"
#include "browser/tabs.h"
#include "browser/timing.h"
#include "core/runtime.h"

namespace qv::browser {

using qv::core::Result;

namespace {

// Returning by value puts plain JSON in the reply instead of a handle to an object living in the
// page.
json::object evaluate_params(std::string expression) {
  return json::object{{"expression", std::move(expression)}, {"returnByValue", true}, {"awaitPromise", true}};
}

// A non-object and an absent key both give null, so lookups can be chained. The pointer aims into
// `v` and is valid only while that value lives unchanged.
const json::value* member(const json::value& v, std::string_view key) {
  return v.is_object() ? v.get_object().if_contains(key) : nullptr;
}

}  // namespace

// The parameters are taken by value because the coroutine frame must own them across suspension.
asio::awaitable<Result<json::value>> cdp_evaluate(SessionRef session, std::string cdp_session, std::string expression) {
  auto reply = co_await cdp_call(session, "Runtime.evaluate", evaluate_params(std::move(expression)),
                                 std::move(cdp_session));
  if (!reply) co_return core::err(std::move(reply).error());
  // A throwing script still produces a successful protocol reply, so this has to be checked before
  // the result is read.
  if (const json::value* details = member(*reply, "exceptionDetails")) {
    const json::value* exception = member(*details, "exception");
    const json::value* description = exception ? member(*exception, "description") : nullptr;
    if (description && description->is_string()) co_return core::err(std::string(description->get_string()));
    const json::value* text = member(*details, "text");
    if (text && text->is_string()) co_return core::err(std::string(text->get_string()));
    co_return core::err("the page script threw an exception");
  }
  const json::value* result = member(*reply, "result");
  const json::value* value = result ? member(*result, "value") : nullptr;
  co_return value ? *value : json::value(nullptr);
}

asio::awaitable<std::optional<std::string>> cdp_evaluate_text(SessionRef session, std::string cdp_session,
                                                              std::string expression) {
  auto reply = co_await cdp_call(session, "Runtime.evaluate", evaluate_params(std::move(expression)),
                                 std::move(cdp_session));
  if (!reply) co_return std::nullopt;
  const json::value* result = member(*reply, "result");
  const json::value* value = result ? member(*result, "value") : nullptr;
  if (!value || !value->is_string()) co_return std::nullopt;
  co_return std::string(value->get_string());
}

bool network_quiet(BrowserSession& session, SteadyTime now) {
  const auto timing = browser_timing();
  // Requests that have reached the long-lived age are ignored, so a stream or long poll cannot
  // keep the page busy forever. If that age were 5 s, a request open for 4 s would block and one
  // open for 5 s would not.
  const bool young_in_flight = session.inflight_requests.with([&](auto& m) {
    for (const auto& [id, started] : m) {
      if (started > now || now - started < timing.network_long_lived) return true;
    }
    return false;
  });
  if (young_in_flight) return false;
  return now - session.last_network_activity.get() >= timing.network_quiet;
}

std::uint64_t parse_quiet_ms(const std::optional<std::string>& answer) {
  // The largest value passes any minimum-age comparison, so an unusable answer counts as a quiet
  // DOM.
  constexpr std::uint64_t kLongAgo = std::numeric_limits<std::uint64_t>::max();
  if (!answer) return kLongAgo;
  std::string_view s = *answer;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return kLongAgo;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return kLongAgo;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161, a digit of 5 still fits and gives exactly the maximum, while 6 lowers
    // the bound to 1844674407370955160 and is rejected.
    if (n > (kLongAgo - digit) / 10) return kLongAgo;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<std::pair<double, double>> parse_viewport(const std::optional<std::string>& answer) {
  if (!answer) return std::nullopt;
  boost::system::error_code ec;
  // The error_code overload reports malformed text through `ec` instead of throwing. "[800,600]"
  // yields 800 and 600; "[800]" yields nothing.
  json::value v = json::parse(*answer, ec);
  if (ec || !v.is_array() || v.get_array().size() != 2) return std::nullopt;
  const auto& a = v.get_array();
  if (!a[0].is_number() || !a[1].is_number()) return std::nullopt;
  return std::pair{a[0].to_number<double>(), a[1].to_number<double>()};
}

asio::awaitable<bool> wait_page_settled(SessionRef session, std::string cdp_session, std::chrono::milliseconds load,
                                        std::chrono::milliseconds quiet) {
  const auto timing = browser_timing();
  core::Clock& clock = session->clock;
  const auto load_start = clock.steady_now();
  // Running out of load time is not a failure: the quiet phase follows either way and alone
  // decides the result. Limits are checked between polls, so a slow evaluation can overrun them.
  while (clock.steady_now() - load_start < load) {
    auto state = co_await cdp_evaluate_text(session, cdp_session, "document.readyState");
    if (state && *state == "complete") break;
    co_await pause_for(timing.settle_poll);
  }
  const std::string probe(page_script("mutation_clock"));
  // A fresh start time gives the quiet phase its full limit, however long loading took.
  const auto quiet_start = clock.steady_now();
  while (clock.steady_now() - quiet_start < quiet) {
    const bool net = network_quiet(*session, clock.steady_now());
    const auto age = parse_quiet_ms(co_await cdp_evaluate_text(session, cdp_session, probe));
    // Both conditions must hold in the same round. When the probe gives no usable answer, the
    // network alone decides.
    if (net && age >= static_cast<std::uint64_t>(timing.dom_quiet.count())) co_return true;
    co_await pause_for(timing.settle_poll);
  }
  co_return false;
}

asio::awaitable<bool> settle_after_action(SessionRef session, std::string cdp_session) {
  const auto timing = browser_timing();
  // Gives the action time to take effect; without it the first poll could find the old document
  // still complete and quiet.
  co_await pause_for(timing.action_pause);
  co_return co_await wait_page_settled(std::move(session), std::move(cdp_session), timing.action_load,
                                       timing.action_quiet);
}

asio::awaitable<ActionBaseline> page_url(SessionRef session, std::string cdp_session) {
  ActionBaseline b;
  b.url = (co_await cdp_evaluate_text(session, cdp_session, "location.href")).value_or("");
  if (auto tabs = co_await cdp_get_targets(session)) {
    for (const auto& t : *tabs) b.tab_ids.push_back(t.id);
  }
  // Read after the awaits above, so entries logged during those calls fall before the baseline.
  b.console_mark = session->console_total.get();
  b.network_mark = session->network_total.get();
  co_return b;
}

asio::awaitable<BrowserActionResult> page_state(ActionBaseline baseline, std::string message,
                                                std::optional<std::string> value, SessionRef session,
                                                std::string cdp_session) {
  BrowserActionResult r;
  if (auto tabs = co_await cdp_get_targets(session)) {
    for (auto& t : *tabs) {
      // Tabs are matched by id, so one that merely navigated is not reported as opened.
      if (std::find(baseline.tab_ids.begin(), baseline.tab_ids.end(), t.id) == baseline.tab_ids.end()) {
        r.opened_tabs.push_back(std::move(t));
      }
    }
  }
  // Both totals are fixed before the capture and the url and title queries, keeping entries that
  // arrive during those awaits outside the reported range.
  const std::uint64_t console_now = session->console_total.get();
  const std::uint64_t network_now = session->network_total.get();

  // The picture is optional: without a viewport no capture is tried, and a failed capture leaves
  // the other result fields unaffected.
  if (auto viewport = parse_viewport(
          co_await cdp_evaluate_text(session, cdp_session, "JSON.stringify([innerWidth, innerHeight])"))) {
    if (auto jpeg = co_await cdp_capture_jpeg(session, cdp_session)) {
      ShotStore* store = global_shot_store().enabled() ? &global_shot_store() : nullptr;
      // The job owns the image bytes and moves them out when run, so it can be called only once.
      auto job = [bytes = std::move(*jpeg), vp = *viewport, store]() mutable {
        return make_action_thumb(std::move(bytes), vp.first, vp.second, store);
      };
      ActionThumb thumb;
      // With a current runtime the thumbnail work goes through its blocking call, and a failure
      // there leaves `thumb` empty. Otherwise the job runs inline and holds up this thread until
      // done.
      if (core::Runtime* rt = core::Runtime::current()) {
        auto done = co_await rt->blocking(std::move(job));
        if (done) thumb = std::move(*done);
      } else {
        thumb = job();
      }
      // The viewport is reported only alongside a thumbnail, whereas the shot is passed on
      // regardless.
      if (thumb.thumb) {
        r.thumb = std::move(thumb.thumb);
        r.viewport = thumb.viewport;
      }
      r.shot = std::move(thumb.shot);
    }
  }

  // Taking the point also clears it, so a later action cannot report this one's click again.
  r.point = session->last_point.with([](auto& p) { return std::exchange(p, std::nullopt); });
  r.url = (co_await cdp_evaluate_text(session, cdp_session, "location.href")).value_or("");
  // Strips a leading robot marker from the returned text only; the page's own title is not
  // changed.
  r.title = (co_await cdp_evaluate_text(session, cdp_session, "document.title.replace(/^🤖 /, '')")).value_or("");
  r.url_before = std::move(baseline.url);
  r.message = std::move(message);
  r.value = std::move(value);
  r.console = session->console_log->entries_since(console_now, baseline.console_mark);
  r.network = session->network_log->entries_since(network_now, baseline.network_mark);
  co_return r;
}

}  // namespace qv::browser
