#include "browser/browser_args.h"

#include <array>

#include "core/command_error.h"

namespace qv::browser {

namespace json = qv::core::json;
using qv::core::FieldSpec;
using qv::core::RecordContext;
using qv::core::Result;

namespace {

// A required field, or an optional one (std::optional member) whose null is
// the same as its absence.
template <class R, class T>
FieldSpec field(std::string_view key, R& record, T R::*member) {
  return qv::core::record_field(key, true, record, member);
}

template <class R, class T>
FieldSpec field(std::string_view key, R& record, std::optional<T> R::*member) {
  return {key, false, [&record, member](const json::value& v, const RecordContext& ctx) -> std::optional<std::string> {
            if (v.is_null()) {
              (record.*member).reset();
              return std::nullopt;
            }
            auto r = qv::core::default_decoder<T>()(v, ctx);
            if (!r) return std::move(r).error();
            record.*member = std::move(*r);
            return std::nullopt;
          }};
}

template <class R, std::size_t N>
Result<R> decode(const json::value& v, const RecordContext& ctx, std::string_view name, R& record,
                 const std::array<FieldSpec, N>& fields) {
  if (auto reason = qv::core::decode_record(v, ctx, name, fields)) return qv::core::err(std::move(*reason));
  return record;
}

}  // namespace

Result<NavigateArgs> decode_navigate_args(const json::value& v, const RecordContext& ctx) {
  NavigateArgs r;
  return decode<NavigateArgs, 3>(v, ctx, "NavigateArgs", r,
                                 {field("url", r, &NavigateArgs::url), field("tab", r, &NavigateArgs::tab),
                                  field("mode", r, &NavigateArgs::mode)});
}

Result<SnapshotArgs> decode_snapshot_args(const json::value& v, const RecordContext& ctx) {
  SnapshotArgs r;
  return decode<SnapshotArgs, 3>(v, ctx, "SnapshotArgs", r,
                                 {field("tab", r, &SnapshotArgs::tab), field("max_chars", r, &SnapshotArgs::max_chars),
                                  field("diff", r, &SnapshotArgs::diff)});
}

Result<ActArgs> decode_act_args(const json::value& v, const RecordContext& ctx) {
  ActArgs r;
  return decode<ActArgs, 6>(v, ctx, "ActArgs", r,
                            {field("action", r, &ActArgs::action), field("ref", r, &ActArgs::ref),
                             field("value", r, &ActArgs::value), field("tab", r, &ActArgs::tab),
                             field("x", r, &ActArgs::x), field("y", r, &ActArgs::y)});
}

Result<PointArgs> decode_point_args(const json::value& v, const RecordContext& ctx) {
  PointArgs r;
  return decode<PointArgs, 3>(v, ctx, "PointArgs", r,
                              {field("x", r, &PointArgs::x), field("y", r, &PointArgs::y),
                               field("tab", r, &PointArgs::tab)});
}

Result<KeyArgs> decode_key_args(const json::value& v, const RecordContext& ctx) {
  KeyArgs r;
  return decode<KeyArgs, 2>(v, ctx, "KeyArgs", r, {field("key", r, &KeyArgs::key), field("tab", r, &KeyArgs::tab)});
}

Result<ScrollArgs> decode_scroll_args(const json::value& v, const RecordContext& ctx) {
  ScrollArgs r;
  return decode<ScrollArgs, 3>(v, ctx, "ScrollArgs", r,
                               {field("direction", r, &ScrollArgs::direction), field("amount", r, &ScrollArgs::amount),
                                field("tab", r, &ScrollArgs::tab)});
}

Result<EvalArgs> decode_eval_args(const json::value& v, const RecordContext& ctx) {
  EvalArgs r;
  return decode<EvalArgs, 3>(v, ctx, "EvalArgs", r,
                             {field("expression", r, &EvalArgs::expression), field("tab", r, &EvalArgs::tab),
                              field("report", r, &EvalArgs::report)});
}

Result<TextArgs> decode_text_args(const json::value& v, const RecordContext& ctx) {
  TextArgs r;
  return decode<TextArgs, 2>(v, ctx, "TextArgs", r,
                             {field("tab", r, &TextArgs::tab), field("max_chars", r, &TextArgs::max_chars)});
}

Result<ShotArgs> decode_shot_args(const json::value& v, const RecordContext& ctx) {
  ShotArgs r;
  return decode<ShotArgs, 3>(v, ctx, "ShotArgs", r,
                             {field("tab", r, &ShotArgs::tab), field("full_page", r, &ShotArgs::full_page),
                              field("labels", r, &ShotArgs::labels)});
}

Result<EventsArgs> decode_events_args(const json::value& v, const RecordContext& ctx) {
  EventsArgs r;
  return decode<EventsArgs, 3>(v, ctx, "EventsArgs", r,
                               {field("pattern", r, &EventsArgs::pattern), field("limit", r, &EventsArgs::limit),
                                field("clear", r, &EventsArgs::clear)});
}

Result<NavigateMode> navigate_mode(const NavigateArgs& args) {
  if (!args.mode) return NavigateMode::Open;
  if (*args.mode == "back") return NavigateMode::Back;
  if (*args.mode == "reload") return NavigateMode::Reload;
  return qv::core::err(qv::core::coded_error(qv::core::CommandErrorCode::INVALID_ARGUMENT,
                                             "unknown navigation mode " + *args.mode + "; expected back or reload"));
}

}  // namespace qv::browser
