// The log ring of one MCP connection and the choice of the lines that
// explain a failed start.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace qv::mcp {

inline constexpr std::size_t kMcpLogLines = 200;

// The newest 200 lines, oldest first. Its lock is held for one append or
// one copy only, so a reader never waits on a start or a stop.
class McpLogRing {
 public:
  void push(std::string line);
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::string> lines_;
};

// At most two lines, trimmed, in log order: the oldest holding one of the
// error markers, else the oldest two of at least 4 bytes.
std::vector<std::string> pick_mcp_error_lines(const std::vector<std::string>& lines);

// E, or E followed by the picked lines in full-width parentheses.
std::string compose_mcp_failure_detail(const std::string& error, const std::vector<std::string>& log);

}  // namespace qv::mcp
