// Our MCP client: the protocol's JSON-RPC messages over a transport (a
// stdio child or streamable HTTP), the initialize handshake, requests with
// a time limit on the injectable clock and a cancel token, and the end of a
// session when its owner drops it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/cancel_registry.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/jsonrpc.h"
#include "core/result.h"

namespace qv::mcp {

namespace json = boost::json;

inline constexpr std::string_view kMcpProtocolVersion = "2025-11-25";
// The versions this client speaks; a server answering another fails the
// handshake.
bool mcp_protocol_version_known(std::string_view version);

// Carries whole JSON-RPC messages to and from one server.
class McpTransport {
 public:
  using OnMessage = std::function<void(const json::value& message)>;
  using OnClosed = std::function<void(const std::string& reason)>;
  virtual ~McpTransport() = default;
  // Starts delivering what the server sends; `on_closed` runs once when the
  // channel ends by itself.
  virtual void start(OnMessage on_message, OnClosed on_closed) = 0;
  virtual core::Status send(const json::object& message) = 0;
  // The protocol version agreed in the handshake (sent on every later HTTP
  // request).
  virtual void set_protocol_version(const std::string& version) { (void)version; }
  // Ends the session (kills a stdio server's process tree, deletes an HTTP
  // session); never waits for the server.
  virtual void close() = 0;
};

// How a request ended.
struct McpOutcome {
  enum class Kind { Result, Error, Timeout, Cancelled } kind = Kind::Result;
  json::value result;  // Result
  std::string error;   // Error: the text of the server's error or of the broken channel
};

// The request channel of one session, shared by everyone who sends through
// it. Once the session ends (the server went away, or the owner dropped the
// session) every request fails and `closed` answers true.
class McpClient : public std::enable_shared_from_this<McpClient> {
 public:
  explicit McpClient(std::unique_ptr<McpTransport> transport);
  ~McpClient();
  // Wires the transport to the endpoint and starts reading.
  void start();

  // Sends a request and waits for its answer, at most `limit` on `clock`;
  // a cancelled `token` ends the wait at once. A withdrawn request is
  // cancelled towards the server.
  McpOutcome request(const std::string& method, json::value params, core::Clock& clock,
                     std::chrono::milliseconds limit, const std::shared_ptr<core::CancelToken>& token = nullptr);
  core::Status notify(const std::string& method, json::value params);
  bool closed() const;
  // Ends the session; idempotent.
  void shutdown();
  McpTransport& transport() { return *transport_; }

 private:
  // Shared so that a reader still inside the endpoint when the client goes
  // finds the transport gone rather than freed.
  std::shared_ptr<McpTransport> transport_;
  std::shared_ptr<core::jsonrpc::Endpoint> endpoint_;
  std::mutex mu_;
  bool shut_ = false;
};

// The running session of one server; dropping it ends the session.
class McpSession {
 public:
  explicit McpSession(std::shared_ptr<McpClient> client) : client_(std::move(client)) {}
  ~McpSession() { client_->shutdown(); }
  McpSession(const McpSession&) = delete;
  McpSession& operator=(const McpSession&) = delete;
  // A copy of the request channel (the peer).
  std::shared_ptr<McpClient> peer() const { return client_; }

 private:
  std::shared_ptr<McpClient> client_;
};

inline constexpr std::chrono::seconds kMcpHandshakeTimeout{60};

// Runs initialize and notifications/initialized within 60 seconds. Errors:
// "TIMEOUT: handshake did not complete within 60 seconds", "MCP handshake
// failed: ...". On failure the transport is closed.
core::Result<std::unique_ptr<McpSession>> mcp_handshake(std::unique_ptr<McpTransport> transport,
                                                        core::Clock& clock);

}  // namespace qv::mcp
