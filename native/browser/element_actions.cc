// browser_act, browser_point and browser_key: acting on one element, finding
// the element under a point, and pressing a named key.
#include <cmath>

#include "browser/action_result.h"
#include "browser/page_commands.h"
#include "browser/page_eval.h"
#include "browser/page_rules.h"
#include "browser/page_scripts.h"
#include "browser/tabs.h"
#include "core/command_error.h"
#include "core/utf8.h"

// GCC 12 takes Asio's recycled coroutine frames, allocated and freed by the
// frame's own operators once inlined, for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qv::browser {

using core::Result;

namespace {

using Point = std::pair<double, double>;

json::value coordinate(double v) { return std::isfinite(v) ? json::value(v) : json::value(nullptr); }

// One "Input.dispatchMouseEvent"; a pressing event carries the left button.
asio::awaitable<core::Status> mouse_event(SessionRef s, std::string cdp, std::string_view type, Point at,
                                          bool pressed) {
  json::object p;
  p["type"] = type;
  p["x"] = coordinate(at.first);
  p["y"] = coordinate(at.second);
  p["button"] = pressed ? "left" : "none";
  p["clickCount"] = pressed ? 1 : 0;
  if (pressed) p["buttons"] = type == "mousePressed" ? 1 : 0;
  auto r = co_await cdp_call(s, "Input.dispatchMouseEvent", std::move(p), std::move(cdp));
  if (!r) co_return core::err(std::move(r).error());
  co_return core::ok_status();
}

struct MouseStep {
  std::string_view type;
  bool pressed;
};
constexpr MouseStep kClick[] = {{"mouseMoved", false}, {"mousePressed", true}, {"mouseReleased", true}};

// Move, press, release; the first failure stops the rest. The point is
// recorded for the action result just before.
asio::awaitable<core::Status> click_at(SessionRef s, std::string cdp, Point at) {
  s->last_point.set(at);
  for (const auto& step : kClick) {
    auto r = co_await mouse_event(s, cdp, step.type, at, step.pressed);
    if (!r) {
      // A click that never happened reports no point.
      s->last_point.set(std::nullopt);
      co_return r;
    }
  }
  co_return core::ok_status();
}

std::string stale_text(std::string_view ref) {
  return std::string(ref) + " is stale: the page changed or navigated. Take a new snapshot before acting.";
}
std::string stale_retry_text(std::string_view ref) {
  return std::string(ref) + " is stale; take a new snapshot before acting.";
}

// Scrolls the element to the middle of the viewport; its centre.
asio::awaitable<Result<Point>> locate_ref(SessionRef s, std::string cdp, std::string ref) {
  auto n = parse_ref(ref);
  if (!n) co_return core::err(malformed_ref_error(ref));
  auto v = co_await cdp_evaluate(s, cdp, page_script_call("centre", std::to_string(*n)));
  if (!v) co_return core::err(std::move(v).error());
  if (!v->is_string()) co_return core::err(stale_text(ref));
  auto parsed = core::parse_json(v->get_string());
  if (!parsed) co_return core::err("failed to parse coordinates: " + parsed.error());
  const json::array* a = parsed->value.if_array();
  if (!a || a->size() < 2 || !(*a)[0].is_number() || !(*a)[1].is_number()) {
    co_return core::err("failed to parse coordinates: expected an array of two numbers");
  }
  co_return Point{(*a)[0].to_number<double>(), (*a)[1].to_number<double>()};
}

// The labelled box; whatever goes wrong only costs the box.
asio::awaitable<void> highlight_ref(SessionRef s, std::string cdp, std::uint64_t n, std::string_view label) {
  (void)co_await cdp_evaluate(
      s, cdp, page_script_call("highlight", std::to_string(n), js_string(label), page_script("overlay_host")));
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const std::size_t len = core::utf8_sequence_length(text[i]);
    i += (len == 0 || i + len > text.size()) ? 1 : len;
  }
  return count;
}

struct Outcome {
  std::string message;
  std::optional<std::string> value;
};

asio::awaitable<Result<Outcome>> fill(SessionRef s, std::string cdp, std::string ref, std::uint64_t n,
                                      std::string text) {
  auto at = co_await locate_ref(s, cdp, ref);
  if (!at) co_return core::err(std::move(at).error());
  co_await highlight_ref(s, cdp, n, "Quorvik · fill");
  auto focused = co_await cdp_evaluate(s, cdp, page_script_call("focus", std::to_string(n)));
  if (!focused) co_return core::err(std::move(focused).error());
  if (!focused->is_string() || focused->get_string() != "ok") co_return core::err(stale_retry_text(ref));
  if (text.empty()) {
    (void)co_await cdp_evaluate(s, cdp, "document.execCommand('delete')");
  } else {
    json::object params;
    params["text"] = text;
    auto typed = co_await cdp_call(s, "Input.insertText", std::move(params), cdp);
    if (!typed) co_return core::err(std::move(typed).error());
  }
  Outcome out;
  auto back = co_await cdp_evaluate(s, cdp, page_script_call("read_back", std::to_string(n)));
  if (back && back->is_string()) out.value = std::string(back->get_string());
  out.message = "filled " + std::to_string(code_points(text)) + " characters into " + ref;
  co_return out;
}

asio::awaitable<Result<Outcome>> select(SessionRef s, std::string cdp, std::string ref, std::uint64_t n,
                                        std::string option) {
  co_await highlight_ref(s, cdp, n, "Quorvik · select");
  auto v = co_await cdp_evaluate(s, cdp, page_script_call("select", std::to_string(n), js_string(option)));
  if (!v) co_return core::err(std::move(v).error());
  const std::string_view answer = v->is_string() ? std::string_view(v->get_string()) : std::string_view();
  if (answer == "ok") co_return Outcome{"selected \"" + option + "\" in " + ref, option};
  if (answer == "nooption") co_return core::err(ref + " has no option \"" + option + "\"");
  co_return core::err(stale_retry_text(ref));
}

asio::awaitable<Result<Outcome>> act(SessionRef s, std::string cdp, const ActArgs& a) {
  const std::string ref = a.ref.value_or("");
  if (a.action == "click" && a.x && a.y) {
    const Point at{*a.x, *a.y};
    if (auto n = parse_ref(ref)) co_await highlight_ref(s, cdp, *n, "Quorvik · click");
    auto clicked = co_await click_at(s, cdp, at);
    if (!clicked) co_return core::err(std::move(clicked).error());
    (void)co_await settle_after_action(s, cdp);
    co_return Outcome{"clicked at (" + format_whole_half_even(at.first) + ", " + format_whole_half_even(at.second) +
                          ")",
                      std::nullopt};
  }
  // The reference is checked before the action's name.
  const auto n = parse_ref(ref);
  if (!n) co_return core::err(malformed_ref_error(ref));
  if (a.action == "fill") co_return co_await fill(s, cdp, ref, *n, a.value.value_or(""));
  if (a.action == "select") co_return co_await select(s, cdp, ref, *n, a.value.value_or(""));
  if (a.action != "click" && a.action != "hover" && a.action != "scroll_into_view") {
    co_return core::err(core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT,
                                          "unknown action " + a.action +
                                              ". Available: click/fill/select/hover/scroll_into_view"));
  }
  auto at = co_await locate_ref(s, cdp, ref);
  if (!at) co_return core::err(std::move(at).error());
  if (a.action == "scroll_into_view") co_return Outcome{"scrolled to " + ref, std::nullopt};
  if (a.action == "hover") {
    auto moved = co_await mouse_event(s, cdp, "mouseMoved", *at, false);
    if (!moved) co_return core::err(std::move(moved).error());
    co_return Outcome{"hovered " + ref, std::nullopt};
  }
  co_await highlight_ref(s, cdp, *n, "Quorvik · click");
  auto clicked = co_await click_at(s, cdp, *at);
  if (!clicked) co_return core::err(std::move(clicked).error());
  (void)co_await settle_after_action(s, cdp);
  co_return Outcome{"clicked " + ref, std::nullopt};
}

PageAnswer result_answer(const BrowserActionResult& r) {
  auto parsed = core::parse_json(action_result_json(r));
  if (!parsed) return core::err(std::move(parsed).error());
  return std::move(parsed->value);
}

struct KeyStep {
  std::string_view type;
  std::string_view text;
  bool enter_only;
};
constexpr KeyStep kKeyPress[] = {{"rawKeyDown", "", false}, {"char", "\r", true}, {"keyUp", "", false}};

// One "Input.dispatchKeyEvent" of a press.
asio::awaitable<core::Status> key_event(SessionRef s, std::string cdp, std::string_view type, const KeySpec& key,
                                        std::string_view text) {
  json::object p;
  p["type"] = type;
  p["key"] = key.name;
  p["code"] = key.name;
  p["windowsVirtualKeyCode"] = key.code;
  p["nativeVirtualKeyCode"] = key.code;
  if (!text.empty()) p["text"] = text;
  auto r = co_await cdp_call(s, "Input.dispatchKeyEvent", std::move(p), std::move(cdp));
  if (!r) co_return core::err(std::move(r).error());
  co_return core::ok_status();
}

}  // namespace

asio::awaitable<PageAnswer> act_on_element(SessionRef s, ActArgs args) {
  auto tab = co_await cdp_current_tab(s, args.tab);
  if (!tab) co_return core::err(std::move(tab).error());
  const std::string cdp = tab->cdp_session;
  auto baseline = co_await page_url(s, cdp);
  auto outcome = co_await act(s, cdp, args);
  if (!outcome) co_return core::err(std::move(outcome).error());
  auto result = co_await page_state(std::move(baseline), std::move(outcome->message), std::move(outcome->value), s,
                                    cdp);
  co_return result_answer(result);
}

asio::awaitable<PageAnswer> point_lookup(SessionRef s, PointArgs args) {
  auto tab = co_await cdp_current_tab(s, args.tab);
  if (!tab) co_return core::err(std::move(tab).error());
  const ShotGeometry shot = shot_geometry();
  const bool same_tab = shot.target && *shot.target == tab->target_id;
  const double scale = same_tab ? shot.scale : 1;
  const bool full = same_tab && shot.full_page;
  const std::string expression =
      page_script_call("point", shortest_decimal(args.x * scale), shortest_decimal(args.y * scale),
                                 full ? "true" : "false", page_script_call("registry"));
  auto v = co_await cdp_evaluate(s, tab->cdp_session, expression);
  if (!v) co_return core::err(std::move(v).error());
  auto parsed = core::parse_json(v->is_string() ? std::string_view(v->get_string()) : std::string_view("{}"));
  if (!parsed) co_return core::err("failed to parse the point lookup: " + parsed.error());
  const json::object* o = parsed->value.if_object();
  auto member = [&](std::string_view key) { return o ? o->if_contains(key) : nullptr; };
  std::string ref;
  if (const json::value* id = member("id")) {
    if (id->is_uint64()) ref = "e" + std::to_string(id->get_uint64());
    else if (id->is_int64() && id->get_int64() >= 0) ref = "e" + std::to_string(id->get_int64());
  }
  auto number = [&](std::string_view key, double fallback) {
    const json::value* n = member(key);
    return n && n->is_number() ? n->to_number<double>() : fallback;
  };
  json::object hit;
  hit["ref"] = ref;
  hit["x"] = number("x", args.x);
  hit["y"] = number("y", args.y);
  const json::value* target = member("target");
  hit["target"] = target && target->is_string() ? std::string(target->get_string()) : std::string();
  const json::value* outside = member("outside");
  hit["outside"] = outside && outside->is_bool() && outside->get_bool();
  co_return json::value(std::move(hit));
}

asio::awaitable<PageAnswer> press_key(SessionRef s, KeyArgs args) {
  auto tab = co_await cdp_current_tab(s, args.tab);
  if (!tab) co_return core::err(std::move(tab).error());
  const std::string cdp = tab->cdp_session;
  auto baseline = co_await page_url(s, cdp);
  const auto key = lookup_key(args.key);
  if (!key) co_return core::err(unknown_key_error(args.key));
  // Chromium submits a form implicitly, and activates a focused button, only
  // on the character event of Enter; a bare down and up does neither.
  for (const auto& step : kKeyPress) {
    if (step.enter_only && key->name != "Enter") continue;
    auto sent = co_await key_event(s, cdp, step.type, *key, step.text);
    if (!sent) co_return core::err(std::move(sent).error());
  }
  (void)co_await settle_after_action(s, cdp);
  auto result = co_await page_state(std::move(baseline), "pressed " + args.key, std::nullopt, s, cdp);
  co_return result_answer(result);
}

}  // namespace qv::browser
