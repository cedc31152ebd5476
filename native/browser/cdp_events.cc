/*
 * Picks a handler by the event's method name and records the outcome in the session: log lines and
 * their totals, the in-flight request map, the latest frame and the tab-to-session map. Fields
 * that are missing or of the wrong type fall back to defaults, so a malformed event still gives a
 * plain line or a zero. Dialogs and frames also need a command sent back; those run as coroutines
 * on the session's executor and hold their own session reference. Within such a coroutine the
 * commands go out one after another.
 */
#include "browser/cdp_events.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <cmath>

#include "browser/json_fields.h"
#include "browser/timing.h"
#include "core/utf8.h"

namespace qv::browser {

namespace {

// Shared by all sessions, hence atomic. It starts at 0 and is raised before it is read, so the
// first frame gets 1.
std::atomic<std::uint64_t> frame_seq{0};

// Gives nothing for a missing key and also for a value that is not a string, so a numeric id is
// treated as absent.
std::optional<std::string> id_at(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (v && v->is_string()) return std::string(v->get_string());
  return std::nullopt;
}

// The first `n` characters (not bytes) of a text.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    std::size_t len = core::utf8_sequence_length(text[i]);
    // A byte that starts no valid sequence, or a sequence cut off by the end of the text, counts
    // as one character, so the loop moves on and stays within the text. For "aéb" and n = 2, i
    // goes 0, 1, 3 and the result is "aé".
    i += (len == 0 || i + len > text.size()) ? 1 : len;
  }
  return std::string(text.substr(0, i));
}

// The range is checked before the cast because converting an out-of-range double to an integer is
// undefined. 1280.7 becomes 1280; -3, NaN and text become 0; anything too large becomes the
// maximum.
std::uint32_t clamp_u32(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  if (!v || !v->is_number()) return 0;
  double d = v->to_number<double>();
  if (std::isnan(d) || d <= 0) return 0;
  if (d >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(d);
}

// The text of one console argument.
std::string remote_object_text(const json::value& arg) {
  if (!arg.is_object()) return {};
  const json::object& o = arg.get_object();
  // A value key wins even when it holds null, which prints as "null". Strings go in without
  // quotes, other values as JSON; the description is used only when there is no value.
  if (const json::value* v = o.if_contains("value")) {
    return v->is_string() ? std::string(v->get_string()) : core::to_json(*v);
  }
  if (const json::value* d = o.if_contains("description"); d && d->is_string()) return std::string(d->get_string());
  return {};
}

void network_event_seen(BrowserSession& s, const json::object& p, bool start) {
  auto now = s.clock.steady_now();
  if (auto id = id_at(p, "requestId")) {
    s.inflight_requests.with([&](auto& m) {
      // A repeated id overwrites the old start time, so a redirected request counts as new.
      // Erasing an id that is not in the map does nothing.
      if (start) m[*id] = now;
      else m.erase(*id);
    });
  }
  // Set for a start and a finish alike, even if the event has no usable id, so quiet is measured
  // from the last sign of traffic.
  s.last_network_activity.set(now);
}

// The arguments are taken by value because the coroutine goes on after the handler that started it
// has returned; references to the event's strings would dangle.
asio::awaitable<void> answer_js_dialog(SessionRef session, std::string cdp_session, bool accept) {
  json::object params;
  params["accept"] = accept;
  (void)co_await cdp_call(session, "Page.handleJavaScriptDialog", std::move(params), std::move(cdp_session));
}

// Returns the frame's token unchanged, and null if there was none. A stop is sent only after the
// acknowledgement has finished, and the target is cleared last, whether or not the stop succeeded,
// since both results are ignored.
asio::awaitable<void> ack_screencast_frame(SessionRef session, std::string cdp_session, json::value ack, bool stop) {
  json::object params;
  params["sessionId"] = std::move(ack);
  (void)co_await cdp_call(session, "Page.screencastFrameAck", std::move(params), cdp_session);
  if (!stop) co_return;
  (void)co_await cdp_call(session, "Page.stopScreencast", json::object(), cdp_session);
  session->screencast_target.set(std::nullopt);
}

void on_dialog(const SessionRef& s, const json::object& p, const std::optional<std::string>& cdp_session) {
  const std::string type = text_at(p, "type", "alert");
  const std::string message = first_chars(text_at(p, "message"), 200);
  // Without a CDP session this is false. In the user's browser the dialog is then left alone; in
  // the managed one the line is still written but no command is sent.
  const bool answer = cdp_session && may_answer_dialog(*s, cdp_session);
  if (!answer && s->user_chrome) {
    // One of the user's own tabs: the dialog is theirs to answer.
    push_console_line(*s, "[dialog] " + type + " \"" + message + "\" was left for the user");
    return;
  }
  // Accepting beforeunload lets the page be left. Other types, such as confirm and prompt, are
  // dismissed, so a page's question is not agreed to.
  const bool accept = type == "alert" || type == "beforeunload";
  push_console_line(*s, "[dialog] " + type + " \"" + message + "\" was " + (accept ? "accepted" : "dismissed") +
                            " automatically");
  if (cdp_session) asio::co_spawn(s->executor, answer_js_dialog(s, *cdp_session, accept), asio::detached);
}

void on_frame(const SessionRef& s, const json::object& p, const std::optional<std::string>& cdp_session) {
  const json::object& meta = object_at(p, "metadata");
  LiveFrame frame{text_at(p, "data"), 0, clamp_u32(meta, "deviceWidth"), clamp_u32(meta, "deviceHeight")};
  // This sessionId lies inside the event's params and is the token to acknowledge, not the CDP
  // session the command is addressed to.
  const json::value* ack_value = p.if_contains("sessionId");
  json::value ack = ack_value ? *ack_value : json::value(nullptr);
  s->latest_frame.with([&](std::optional<LiveFrame>& slot) {
    // The number is taken in the same step that stores the frame, so a stored frame always carries
    // its own number.
    frame.seq = next_frame_seq();
    slot = std::move(frame);
  });
  const auto now = s->clock.steady_now();
  s->last_frame_at.set(now);
  // Strictly greater: a frame that arrives exactly screencast_idle after the last request for the
  // live view does not stop the stream.
  const bool stop = now - s->live_requested_at.get() > browser_timing().screencast_idle;
  if (cdp_session) {
    asio::co_spawn(s->executor, ack_screencast_frame(s, *cdp_session, std::move(ack), stop), asio::detached);
  }
}

}  // namespace

std::uint64_t next_frame_seq() { return ++frame_seq; }

void push_console_line(BrowserSession& s, std::string line) {
  // Masking comes before storing, so readers of the log get the masked text.
  s.console_log->push(redact_secrets(line));
  s.console_total.with([](std::uint64_t& n) { ++n; });
}

void push_network_line(BrowserSession& s, std::string line) {
  s.network_log->push(redact_secrets(line));
  s.network_total.with([](std::uint64_t& n) { ++n; });
}

bool may_answer_dialog(BrowserSession& s, const std::optional<std::string>& cdp_session) {
  if (!s.user_chrome) return true;
  if (!cdp_session) return false;
  // The map runs from tab to CDP session, so the tab is found by scanning the values. This lookup
  // ends before agent_tabs is entered, so the two accesses do not nest. An unknown session finds
  // no tab and gives false.
  std::optional<std::string> target = s.tab_sessions.with([&](auto& m) -> std::optional<std::string> {
    for (const auto& [t, sid] : m) {
      if (sid == *cdp_session) return t;
    }
    return std::nullopt;
  });
  return target && s.agent_tabs.with([&](auto& tabs) { return tabs.count(*target) > 0; });
}

void dispatch_cdp_event(const SessionRef& session, std::string_view method, const json::value& params_value,
                        const std::optional<std::string>& cdp_session) {
  BrowserSession& s = *session;
  const json::object& p = object_at(params_value);
  if (method == "Network.requestWillBeSent") {
    const std::string type = text_at(p, "type");
    // These connections can stay open as long as the page does; as in-flight entries they would
    // hold back the quiet state. Their start still counts as activity.
    const bool track = type != "WebSocket" && type != "EventSource";
    if (track) {
      network_event_seen(s, p, true);
    } else {
      s.last_network_activity.set(s.clock.steady_now());
    }
  } else if (method == "Network.loadingFinished") {
    network_event_seen(s, p, false);
  } else if (method == "Network.loadingFailed") {
    network_event_seen(s, p, false);
    push_network_line(s, "FAILED " + text_at(p, "errorText") + " (req " + text_at(p, "requestId") + ")");
  } else if (method == "Network.responseReceived") {
    const json::object& response = object_at(p, "response");
    // Stays 0 unless the status is a whole, non-negative number: 404 gives "404", while 200.5 and
    // -1 give "0".
    std::uint64_t status = 0;
    if (const json::value* v = response.if_contains("status")) {
      if (v->is_uint64()) status = v->get_uint64();
      else if (v->is_int64() && v->get_int64() >= 0) status = static_cast<std::uint64_t>(v->get_int64());
    }
    push_network_line(s, std::to_string(status) + " " + text_at(p, "type") + " " + text_at(response, "url"));
  } else if (method == "Log.entryAdded") {
    const json::object& entry = object_at(p, "entry");
    push_console_line(s, "[" + text_at(entry, "level", "info") + "] " + text_at(entry, "text"));
  } else if (method == "Runtime.consoleAPICalled") {
    std::string joined;
    if (const json::value* args = p.if_contains("args"); args && args->is_array()) {
      // The space goes before every argument but the first, even one with empty text, so "hello",
      // 42 and an undefined value give "hello 42 " with a space at the end.
      bool first = true;
      for (const auto& a : args->get_array()) {
        if (!first) joined += ' ';
        first = false;
        joined += remote_object_text(a);
      }
    }
    push_console_line(s, "[" + text_at(p, "type", "log") + "] " + joined);
  } else if (method == "Runtime.exceptionThrown") {
    const json::object& details = object_at(p, "exceptionDetails");
    push_console_line(s, "[error] " + text_at(details, "text", "exception") + " " +
                             text_at(object_at(details, "exception"), "description"));
  } else if (method == "Page.javascriptDialogOpening") {
    on_dialog(session, p, cdp_session);
  } else if (method == "Page.screencastFrame") {
    on_frame(session, p, cdp_session);
  } else if (method == "Target.detachedFromTarget") {
    // The tab's CDP session is gone (the tab crashed or closed, or the user
    // ended debugging): the next command on the tab attaches again.
    if (auto sid = id_at(p, "sessionId")) {
      s.tab_sessions.with([&](auto& m) {
        for (auto it = m.begin(); it != m.end();) {
          // Erasing invalidates the current iterator, so the loop goes on from the one erase
          // returns. It runs to the end and drops every tab that has this session.
          it = it->second == *sid ? m.erase(it) : std::next(it);
        }
      });
    }
  }
}

}  // namespace qv::browser
