/*
 * Turns an asynchronous JSON-RPC endpoint into blocking requests for one MCP session. Outgoing
 * messages go from the endpoint to the transport, and incoming ones come back through the
 * callbacks that start() installs; both directions hold weak references, so neither side keeps the
 * other alive. mcp_handshake starts the client, negotiates the version and only then hands out a
 * session, whose destruction shuts the client down.
 */
#include "mcp/mcp_client.h"

#include <array>
#include <condition_variable>
#include <mutex>

#include "core/command_error.h"
#include "core/service_config.h"

namespace qv::mcp {

using core::err;
using core::jsonrpc::CallOutcome;
using core::jsonrpc::Endpoint;

namespace {

// How often a waiting request looks at the clock and the token; an answer
// wakes it at once.
constexpr std::chrono::milliseconds kWaitSlice{25};

// The versions accepted in a server's answer; the client itself offers only kMcpProtocolVersion.
constexpr std::array<std::string_view, 4> kKnownVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                            "2024-11-05"};

// Code -32601 with the message "no such tool" becomes "MCP error -32601: no such tool". A message
// that already starts with exactly this prefix is kept, so the code does not appear twice.
std::string rpc_error_text(const core::jsonrpc::RpcError& e) {
  // Our own failures (a closed channel) carry their reason as they are.
  if (e.code == core::jsonrpc::kConnectionClosed) return e.message;
  // Many servers already put the code in front of their message.
  std::string prefix = "MCP error " + std::to_string(e.code) + ": ";
  if (e.message.rfind(prefix, 0) == 0) return e.message;
  return prefix + e.message;
}

}  // namespace

// Compares whole strings without ordering them, so a version newer than the listed ones is refused
// too.
bool mcp_protocol_version_known(std::string_view version) {
  for (auto v : kKnownVersions) {
    if (v == version) return true;
  }
  return false;
}

McpClient::McpClient(std::unique_ptr<McpTransport> transport) : transport_(std::move(transport)) {
  std::weak_ptr<McpTransport> weak = transport_;
  Endpoint::Options o;
  o.send = [weak](const json::object& m) -> core::Status {
    // lock() keeps the transport alive for the length of this send, even if the client is
    // destroyed meanwhile.
    if (auto t = weak.lock()) return t->send(m);
    return err("the session is closed");
  };
  o.cancel_hook = [](Endpoint& ep, const json::value& id) {
    // Names the withdrawn request by its id so that the server can stop working on it. A failed
    // notification is ignored, since the request is given up either way.
    json::object params;
    params["requestId"] = id;
    params["reason"] = "the request was withdrawn by the client";
    (void)ep.notify("notifications/cancelled", std::move(params));
  };
  endpoint_ = Endpoint::create(std::move(o));
  // A server may check that we are alive; every other request of a server
  // is answered "method not found" and its notifications are ignored.
  endpoint_->on_request("ping", [](const json::value&, core::jsonrpc::Responder r) { r.result(json::object{}); });
}

McpClient::~McpClient() { shutdown(); }

void McpClient::start() {
  std::weak_ptr<Endpoint> weak = endpoint_;
  transport_->start(
      [weak](const json::value& m) {
        if (auto ep = weak.lock()) ep->receive(m);
      },
      [weak](const std::string& reason) {
        if (auto ep = weak.lock()) ep->close(reason);
      });
}

McpOutcome McpClient::request(const std::string& method, json::value params, core::Clock& clock,
                              std::chrono::milliseconds limit, const std::shared_ptr<core::CancelToken>& token) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<CallOutcome> out;
    bool cancelled = false;
  };
  // Shared with both callbacks, because an answer may arrive after a timeout has already ended
  // this function and must still find valid memory.
  auto w = std::make_shared<Wait>();
  // Taken before the call, so time spent sending counts towards the limit.
  const auto deadline = clock.steady_now() + limit;
  auto id = endpoint_->call(method, std::move(params), [w](CallOutcome o) {
    std::lock_guard<std::mutex> lock(w->mu);
    w->out = std::move(o);
    w->cv.notify_all();
  });
  McpOutcome outcome;
  if (!id) {
    outcome.kind = McpOutcome::Kind::Error;
    outcome.error = id.error();
    return outcome;
  }
  std::uint64_t waiter = 0;
  if (token) {
    waiter = token->add_waiter([w] {
      std::lock_guard<std::mutex> lock(w->mu);
      w->cancelled = true;
      w->cv.notify_all();
    });
  }
  for (;;) {
    std::unique_lock<std::mutex> lock(w->mu);
    // The wait uses real time while the deadline is read from the injected clock, so waking every
    // slice is what lets a jump of that clock be noticed.
    w->cv.wait_for(lock, kWaitSlice, [&] { return w->out.has_value() || w->cancelled; });
    // Looked at before cancellation and deadline: an answer that is already here wins over both.
    if (w->out) {
      if (w->out->ok()) {
        outcome.result = std::move(w->out->result);
      } else {
        outcome.kind = McpOutcome::Kind::Error;
        outcome.error = rpc_error_text(*w->out->error);
      }
      break;
    }
    const bool cancelled = w->cancelled;
    if (cancelled || clock.steady_now() >= deadline) {
      // The answer callback takes the same mutex, so it would deadlock if it ran from within
      // cancel() while the lock was held.
      lock.unlock();
      // The answer may still race in; the withdrawal decides all the same.
      endpoint_->cancel(*id);
      outcome.kind = cancelled ? McpOutcome::Kind::Cancelled : McpOutcome::Kind::Timeout;
      break;
    }
  }
  // Zero stands for no registered waiter. Removing it keeps a long-lived token from collecting
  // callbacks of finished requests.
  if (token && waiter) token->remove_waiter(waiter);
  return outcome;
}

core::Status McpClient::notify(const std::string& method, json::value params) {
  return endpoint_->notify(method, std::move(params));
}

bool McpClient::closed() const { return endpoint_->closed(); }

void McpClient::shutdown() {
  {
    // The mutex covers only the flag, not the closing. A second caller returns at once, perhaps
    // before the first has finished.
    std::lock_guard<std::mutex> lock(mu_);
    if (shut_) return;
    shut_ = true;
  }
  // The endpoint goes first, so it is closed with this reason before the transport ends.
  endpoint_->close("the session was closed");
  transport_->close();
}

core::Result<std::unique_ptr<McpSession>> mcp_handshake(std::unique_ptr<McpTransport> transport,
                                                        core::Clock& clock) {
  auto client = std::make_shared<McpClient>(std::move(transport));
  client->start();
  json::object info;
  info["name"] = "quorvik";
  info["version"] = core::kAppVersion;
  json::object params;
  params["protocolVersion"] = kMcpProtocolVersion;
  params["capabilities"] = json::object{};
  params["clientInfo"] = std::move(info);
  auto o = client->request("initialize", std::move(params), clock, kMcpHandshakeTimeout);
  // Every failure after the start leaves through here, so that the transport is closed before the
  // error is returned.
  auto fail = [&](std::string text) -> core::Result<std::unique_ptr<McpSession>> {
    client->shutdown();
    return err(std::move(text));
  };
  if (o.kind == McpOutcome::Kind::Timeout) {
    return fail(core::coded_error(core::CommandErrorCode::TIMEOUT, "handshake did not complete within 60 seconds"));
  }
  if (o.kind != McpOutcome::Kind::Result) return fail("MCP handshake failed: " + o.error);
  // Points into o.result, which outlives its use. A result that is no object is treated like one
  // without a version.
  const json::value* version = o.result.is_object() ? o.result.get_object().if_contains("protocolVersion") : nullptr;
  if (!version || !version->is_string()) {
    return fail("MCP handshake failed: the initialize result has no protocol version");
  }
  std::string v(version->get_string());
  if (!mcp_protocol_version_known(v)) return fail("MCP handshake failed: unsupported protocol version " + v);
  // Has to precede the next notification, which is already a message that must carry the agreed
  // version over HTTP.
  client->transport().set_protocol_version(v);
  if (auto n = client->notify("notifications/initialized", json::object{}); !n) {
    return fail("MCP handshake failed: " + n.error());
  }
  return std::make_unique<McpSession>(std::move(client));
}

}  // namespace qv::mcp
