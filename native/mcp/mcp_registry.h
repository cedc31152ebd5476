// The process-wide MCP connections: one per server name, each with its
// status, session, request channel, tools and log ring; the reconciliation
// of the registry with a command's configuration and policy; and the stop
// of a connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "mcp/mcp_client.h"
#include "mcp/mcp_config.h"
#include "mcp/mcp_log.h"
#include "mcp/mcp_policy.h"

namespace qv::mcp {

struct McpToolInfo {
  std::string name;
  std::string description;
  json::value input_schema;
};

enum class McpStatus { Starting, Ready, Failed };

struct McpConnectionState {
  std::vector<McpToolInfo> tools;
  McpStatus status = McpStatus::Starting;
  std::string detail;  // Failed only
  std::unique_ptr<McpSession> session;
  std::shared_ptr<McpClient> peer;
  // Set by a stop: a start that finishes later ends its session at once.
  bool stopped = false;
};

inline constexpr std::string_view kStoppedDetail = "stopped";
// A connection whose server no command has listed for this long is stopped,
// even when the file that defined it was not among a command's sources.
inline constexpr std::chrono::minutes kMcpUnlistedLimit{10};

struct McpConnection {
  McpConnection(std::string fp, std::uint32_t restarts_, bool stdio_, std::optional<std::string> root_)
      : fingerprint(std::move(fp)), restarts(restarts_), stdio(stdio_), root(std::move(root_)) {}
  const std::string fingerprint;
  const std::uint32_t restarts;
  const bool stdio;
  // The root whose file defined the server; none for the global file.
  const std::optional<std::string> root;
  // Lock order: the registry, then `state_mu`, then the log ring's own.
  std::mutex state_mu;
  McpConnectionState state;
  std::shared_ptr<McpLogRing> log = std::make_shared<McpLogRing>();
  // Steady milliseconds of the last command whose configuration listed it.
  std::atomic<std::int64_t> last_listed_ms{0};
};

using McpConnectionPtr = std::shared_ptr<McpConnection>;

// Everything the MCP commands share: the registry and the clock every
// limit is measured on.
class McpRegistry {
 public:
  explicit McpRegistry(core::Clock& clock) : clock_(clock) {}
  core::Clock& clock() { return clock_; }

  McpConnectionPtr find(const std::string& name);
  // Removes the entry and answers it (none when there was none).
  McpConnectionPtr take(const std::string& name);
  // Takes every entry out (the quit clean-up).
  std::vector<McpConnectionPtr> take_all();

  // Brings the registry in line with `servers` and `policy`: stale
  // connections are stopped; with `connect`, lost ones (at most three times
  // in a row) are replaced and every allowed server without a connection
  // gets one whose start runs in the background. `roots` are the roots the
  // command read. Never waits for a start.
  void ensure(const std::vector<McpServerEntry>& servers, const McpPolicy& policy,
              const std::vector<std::string>& roots);

  std::int64_t now_ms();

 private:
  bool is_stale(const std::vector<McpServerEntry>& servers, const McpPolicy& policy,
                const std::vector<std::string>& roots, const std::string& name, McpConnection& conn);
  core::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, McpConnectionPtr> map_;
};

// Drops the connection's peer and session (ending the session) and marks
// it Failed "stopped".
void stop_mcp_connection(McpConnection& conn);

// Whether a Ready connection's session has ended.
bool mcp_connection_lost(McpConnection& conn);

// The folder a stdio server without `cwd` starts in: the root of the file
// that defined it, or the home folder for the global file.
std::filesystem::path mcp_default_cwd(const McpServerEntry& entry);

// Opens the connection, runs the handshake and the listing, and records the
// outcome in `conn`.
void start_mcp_server(McpServerEntry entry, McpConnectionPtr conn, core::Clock& clock);

inline constexpr std::chrono::seconds kMcpListTimeout{60};
inline constexpr std::size_t kMcpListMaxPages = 100;

// tools/list page by page (at most 100 pages, all within 60 seconds); an
// error text "failed to list tools: ..." drops every page.
core::Result<std::vector<McpToolInfo>> list_mcp_tools(McpClient& client, core::Clock& clock);

// Runs `fn` in the background (the blocking pool when a runtime runs).
void spawn_mcp_task(std::function<void()> fn);

}  // namespace qv::mcp
