// browser_snapshot, browser_scroll, browser_front, browser_text and
// browser_eval: the commands that read a page (or move it) without the
// before-and-after picture of an action.
#include "browser/page_commands.h"
#include "browser/page_eval.h"
#include "browser/page_rules.h"
#include "browser/snapshot_diff.h"
#include "browser/tabs.h"

// GCC 12 takes Asio's recycled coroutine frames, allocated and freed by the
// frame's own operators once inlined, for a mismatched pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qv::browser {

namespace {

// Counted in bytes, since both cut_outline and the size check in snapshot_page measure bytes. It
// applies only when the caller gives no max_chars.
constexpr std::uint64_t kSnapshotLimit = 40000;
// Counted in code points by cut_page_text, so 30000 CJK characters of three bytes each still pass
// whole.
constexpr std::uint64_t kTextLimit = 30000;

// A null object, a missing key and a value that is not a string all give an empty string. A
// snapshot result that parses but is not an object therefore leads to empty fields, not to an
// error.
std::string text_member(const json::object* o, std::string_view key) {
  const json::value* v = o ? o->if_contains(key) : nullptr;
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Both integer kinds are read because the JSON parser stores a small count such as 12 as a signed
// integer and turns to unsigned only for values beyond that range. Negative numbers, fractions and
// other types count as 0.
std::uint64_t count_member(const json::object* o, std::string_view key) {
  const json::value* v = o ? o->if_contains(key) : nullptr;
  if (!v) return 0;
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return 0;
}

}  // namespace

asio::awaitable<PageAnswer> snapshot_page(SessionRef s, SnapshotArgs args) {
  auto tab = co_await cdp_current_tab(s, args.tab);
  if (!tab) co_return core::err(std::move(tab).error());
  // The registry call is passed as argument text, so the page evaluates it first and hands its
  // result to the snapshot function.
  auto v = co_await cdp_evaluate(s, tab->cdp_session,
                                 page_script_call("snapshot", page_script_call("registry")));
  if (!v) co_return core::err(std::move(v).error());
  if (!v->is_string()) co_return core::err("the snapshot script returned no result");
  // The script returns its result as JSON text inside a string value, so it needs a parse of its
  // own after the evaluation.
  auto parsed = core::parse_json(v->get_string());
  if (!parsed) co_return core::err("failed to parse the snapshot result: " + parsed.error());
  const json::object* o = parsed->value.if_object();
  std::string text = text_member(o, "text");
  std::string url = text_member(o, "url");

  // The old snapshot is moved out before its slot is overwritten, both within one callback. This
  // happens whether or not a diff was asked for, so the next call has something to compare with.
  // The stored text is the uncut outline, which keeps later diffs independent of max_chars.
  auto previous = s->previous_snapshots.with([&](auto& m) {
    std::optional<PreviousSnapshot> old;
    if (auto it = m.find(tab->target_id); it != m.end()) old = std::move(it->second);
    m[tab->target_id] = PreviousSnapshot{text, url};
    return old;
  });
  std::optional<SnapshotDiff> diff;
  // A diff needs a request, an earlier snapshot of this tab and an unchanged URL. snapshot_diff
  // may still decline when too much changed, and the answer then carries the full text.
  if (args.diff.value_or(false) && previous && previous->url == url) diff = snapshot_diff(previous->text, text);

  const std::uint64_t limit = args.max_chars.value_or(kSnapshotLimit);
  const std::uint64_t total = text.size();
  json::object answer;
  answer["tab"] = tab->target_id;
  answer["title"] = text_member(o, "title");
  answer["url"] = url;
  // Either the text or the diff is filled: an empty text next to a diff that is not null means the
  // caller should read the diff.
  answer["text"] = diff ? std::string() : cut_outline(text, limit);
  answer["refs"] = count_member(o, "refs");
  // Computed from the full outline, so this and total_chars keep the same meaning when a diff
  // replaces the text.
  answer["truncated"] = total > limit;
  answer["total_chars"] = total;
  answer["diff"] = diff ? json::value(snapshot_diff_json(*diff)) : json::value(nullptr);
  co_return json::value(std::move(answer));
}

asio::awaitable<PageAnswer> scroll_page(SessionRef s, ScrollArgs args) {
  auto tab = co_await cdp_current_tab(s, args.tab);
  if (!tab) co_return core::err(std::move(tab).error());
  // The script is built after the tab lookup, so with both a bad tab and a bad direction the tab
  // error is the one reported. When ok is false, text holds the error message and must not be
  // evaluated.
  const auto script = scroll_script(args.direction, args.amount);
  if (!script.ok) co_return core::err(script.text);
  auto v = co_await cdp_evaluate(s, tab->cdp_session, script.text);
  if (!v) co_return core::err(std::move(v).error());
  // The script returns the rounded scrollY as a string; any other kind of value shows as "?".
  co_return json::value("scrolled; current vertical position " +
                        (v->is_string() ? std::string(v->get_string()) : std::string("?")));
}

asio::awaitable<PageAnswer> bring_to_front(SessionRef s, std::optional<std::string> tab_id) {
  auto tab = co_await cdp_current_tab(s, std::move(tab_id));
  if (!tab) co_return core::err(std::move(tab).error());
  auto r = co_await cdp_call(s, "Page.bringToFront", json::object(), tab->cdp_session);
  if (!r) co_return core::err(std::move(r).error());
  co_return json::value("brought tab " + tab->target_id + " to the front");
}

asio::awaitable<PageAnswer> page_text(SessionRef s, TextArgs args) {
  auto tab = co_await cdp_current_tab(s, args.tab);
  if (!tab) co_return core::err(std::move(tab).error());
  // A document without a body reads as empty text. Runs of three or more newlines shrink to two
  // before the limit is applied, so long gaps do not use up the caller's allowance.
  auto v = co_await cdp_evaluate(s, tab->cdp_session,
                                 R"((document.body ? document.body.innerText : '').replace(/\n{3,}/g, '\n\n'))");
  if (!v) co_return core::err(std::move(v).error());
  // The view points into the string held by v, so v has to stay alive and unchanged until the text
  // has been cut.
  const std::string_view text = v->is_string() ? std::string_view(v->get_string()) : std::string_view();
  co_return json::value(cut_page_text(text, args.max_chars.value_or(kTextLimit)));
}

asio::awaitable<PageAnswer> evaluate_in_page(SessionRef s, EvalArgs args) {
  auto tab = co_await cdp_current_tab(s, args.tab);
  if (!tab) co_return core::err(std::move(tab).error());
  const std::string cdp = tab->cdp_session;
  if (args.report.value_or(false)) {
    auto report = co_await cdp_evaluate(s, cdp, eval_report_script(args.expression));
    if (report) {
      auto r = read_eval_report(*report);
      if (!r.ok) co_return core::err(std::move(r.text));
      co_return json::value(std::move(r.text));
    }
    // A statement list does not compile as the wrapper's expression: it runs
    // bare instead.
    if (report.error().find("SyntaxError") == std::string::npos) co_return core::err(std::move(report).error());
  }
  // Reached without the report option or after the syntax fallback. Errors collected by the
  // wrapper are not available here, so the answer carries no error note.
  auto v = co_await cdp_evaluate(s, cdp, args.expression);
  if (!v) co_return core::err(std::move(v).error());
  co_return json::value(render_eval_value(*v));
}

}  // namespace qv::browser
