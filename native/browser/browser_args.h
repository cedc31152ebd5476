// The argument records of the page-level browser commands, each passed under
// the key "args". Optional keys are std::optional (absent and null alike);
// the commands apply the defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/args.h"
#include "core/command_call.h"
#include "core/result.h"

namespace qv::browser {

struct NavigateArgs {
  std::optional<std::string> url;
  std::optional<std::string> tab;
  std::optional<std::string> mode;
};

struct SnapshotArgs {
  std::optional<std::string> tab;
  std::optional<std::uint64_t> max_chars;
  std::optional<bool> diff;
};

struct ActArgs {
  std::string action;
  std::optional<std::string> ref;
  std::optional<std::string> value;
  std::optional<std::string> tab;
  std::optional<double> x;
  std::optional<double> y;
};

struct PointArgs {
  double x = 0;
  double y = 0;
  std::optional<std::string> tab;
};

struct KeyArgs {
  std::string key;
  std::optional<std::string> tab;
};

struct ScrollArgs {
  std::optional<std::string> direction;
  std::optional<std::int64_t> amount;
  std::optional<std::string> tab;
};

struct EvalArgs {
  std::string expression;
  std::optional<std::string> tab;
  std::optional<bool> report;
};

struct TextArgs {
  std::optional<std::string> tab;
  std::optional<std::uint64_t> max_chars;
};

struct ShotArgs {
  std::optional<std::string> tab;
  std::optional<bool> full_page;
  std::optional<bool> labels;
};

struct EventsArgs {
  std::optional<std::string> pattern;
  std::optional<std::uint64_t> limit;
  std::optional<bool> clear;
};

// Decoders of one record from a JSON object, or from an array holding the
// fields in declared order.
core::Result<NavigateArgs> decode_navigate_args(const core::json::value& v, const core::RecordContext& ctx);
core::Result<SnapshotArgs> decode_snapshot_args(const core::json::value& v, const core::RecordContext& ctx);
core::Result<ActArgs> decode_act_args(const core::json::value& v, const core::RecordContext& ctx);
core::Result<PointArgs> decode_point_args(const core::json::value& v, const core::RecordContext& ctx);
core::Result<KeyArgs> decode_key_args(const core::json::value& v, const core::RecordContext& ctx);
core::Result<ScrollArgs> decode_scroll_args(const core::json::value& v, const core::RecordContext& ctx);
core::Result<EvalArgs> decode_eval_args(const core::json::value& v, const core::RecordContext& ctx);
core::Result<TextArgs> decode_text_args(const core::json::value& v, const core::RecordContext& ctx);
core::Result<ShotArgs> decode_shot_args(const core::json::value& v, const core::RecordContext& ctx);
core::Result<EventsArgs> decode_events_args(const core::json::value& v, const core::RecordContext& ctx);

// The record under "args" of a call; a refusal names "args" and the command.
template <class T>
core::Result<T> read_record_arg(const core::CommandCall& call, const core::Decoder<T>& decode) {
  return core::read_arg<T>(call, "args", decode);
}

// The "mode" of a navigation: none opens the url; "back" and "reload" as
// named; anything else is INVALID_ARGUMENT.
enum class NavigateMode { Open, Back, Reload };
core::Result<NavigateMode> navigate_mode(const NavigateArgs& args);

}  // namespace qv::browser
