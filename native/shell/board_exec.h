// Runs one board data-source command to completion with a hard time limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/clock.h"
#include "shell/risk_assess.h"

namespace qv::shell {

inline constexpr std::uint64_t kBoardDefaultMs = 20000;
inline constexpr std::uint64_t kBoardMinMs = 1000;
inline constexpr std::uint64_t kBoardMaxMs = 60000;
inline constexpr std::size_t kBoardStdoutCap = 262144;
inline constexpr std::size_t kBoardStderrTail = 16384;

struct BoardExecRequest {
  std::string run_id;
  std::string command;
  std::string workspace;
  std::optional<std::vector<std::string>> roots;
  std::optional<std::string> cwd;
  EnvPairs env;
  std::optional<std::uint64_t> timeout_ms;
};

struct BoardExecResult {
  std::string out;
  std::string err;
  std::int32_t exit_code = -1;
  bool timed_out = false;
  std::uint64_t duration_ms = 0;
  bool out_truncated = false;
};

std::uint64_t board_time_limit(std::optional<std::uint64_t> requested);
// The last bytes of a text, starting on a character boundary.
std::string utf8_tail(std::string text, std::size_t max_bytes);
qv::core::json::object board_exec_result_json(const BoardExecResult& r);
qv::core::Result<BoardExecResult> board_exec(const BoardExecRequest& req, core::Clock& clock = core::system_clock());

}  // namespace qv::shell
