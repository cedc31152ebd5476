/*
 * Carries out the app's MCP commands and shapes their JSON answers. The catalog and tool calls
 * both reload the configured servers, apply the policy and let the registry catch up through
 * ensure() before they look at a connection. Work that may wait for a server runs through
 * answer_blocking, configuration reads and writes share one named lane, and logs are answered
 * directly. Connection state is shared with other threads and is read under its state_mu.
 */
#include "mcp/mcp_commands.h"

#include "core/args.h"
#include "core/cancel_registry.h"
#include "core/command_error.h"
#include "core/data_dirs.h"
#include "core/runtime.h"
#include "core/shutdown.h"
#include "mcp/mcp_http.h"

namespace qv::mcp {

using core::CommandCall;
using core::CommandErrorCode;
using core::coded_error;
using core::err;
using core::Result;

namespace {

// The UTF-8 bytes of U+00B7, which joins server and tool in error messages, as in files·read.
constexpr std::string_view kMiddleDot = "\xC2\xB7";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

json::array texts(const std::vector<std::string>& v) {
  json::array a;
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

// Names only: the values of environment variables and headers may be confidential and stay out of
// the catalog.
json::array keys_of(const StringMap& m) {
  json::array a;
  for (const auto& [k, _] : m) a.emplace_back(k);
  return a;
}

json::value tool_json(const McpToolInfo& t) {
  json::object o;
  o["name"] = t.name;
  o["description"] = t.description;
  o["inputSchema"] = t.input_schema;
  return o;
}

// Settles the state in a fixed order: the policy verdict first, then whether a connection exists,
// then what that connection reports. A disabled server therefore shows as disabled even if a
// connection for it is still around.
json::value server_row(McpRegistry& registry, const McpPolicy& policy, const McpServerEntry& e) {
  std::string state;
  json::value detail = nullptr;
  json::array tools;
  if (auto verdict = mcp_policy_state(policy, e)) {
    state = *verdict;
    // Other verdicts speak for themselves and leave the detail null.
    if (state == "needs_approval") detail = "this configuration has not been approved to run yet";
  } else if (auto conn = registry.find(e.name); !conn) {
    // Allowed by the policy but not in the registry at this moment, which is shown as starting
    // rather than as an error.
    state = "starting";
  } else {
    // Held until the tools are copied, because s refers straight into the shared state.
    std::lock_guard<std::mutex> lock(conn->state_mu);
    const auto& s = conn->state;
    if (s.status == McpStatus::Starting) {
      state = "starting";
    } else if (s.status == McpStatus::Failed) {
      state = "error";
      detail = s.detail;
    } else if (s.peer && s.peer->closed()) {
      // The status was not set to Failed when the channel broke; only the closed peer reveals the
      // loss.
      state = "error";
      detail = conn->stdio
                   ? "connection lost (the server process exited). Click Restart to try again"
                   : "connection lost (the remote closed the session or the network dropped). Click Restart to try again";
    } else {
      state = "ready";
      for (const auto& t : s.tools) tools.push_back(tool_json(t));
    }
  }
  json::object row;
  row["name"] = e.name;
  row["source"] = e.source;
  const auto* stdio = std::get_if<McpStdioConfig>(&e.config);
  const auto* http = std::get_if<McpHttpConfig>(&e.config);
  // Whatever is not stdio is reported as http. The fields of the other transport are still
  // written, as null or an empty list, so rows have the same keys for both kinds.
  row["transport"] = stdio ? "stdio" : "http";
  row["fingerprint"] = e.fingerprint;
  row["state"] = state;
  row["detail"] = detail;
  row["command"] = stdio ? json::value(stdio->command) : json::value(nullptr);
  row["args"] = stdio ? texts(stdio->args) : json::array{};
  row["cwd"] = stdio && stdio->cwd ? json::value(*stdio->cwd) : json::value(nullptr);
  row["envKeys"] = stdio ? keys_of(stdio->env) : json::array{};
  row["url"] = http ? json::value(http->url) : json::value(nullptr);
  row["headerKeys"] = http ? keys_of(http->headers) : json::array{};
  row["tools"] = std::move(tools);
  return row;
}

// Meant for values that are neither null nor an object: the caller has handled those two, which
// leaves numbers for the last line.
std::string json_kind(const json::value& v) {
  if (v.is_bool()) return "a boolean";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "a number";
}

// Runs `work` off the asio pool: the MCP commands wait on servers.
template <class Work>
void answer_blocking(CommandCall call, Work work) {
  auto job = [call = std::move(call), work = std::move(work)]() mutable {
    // Filled either by the work or by the handler for exceptions, and sent after the try block. An
    // exception while replying therefore cannot lead to a second reply.
    std::optional<Result<json::value>> answer;
    try {
      answer.emplace(work(call));
    } catch (...) {
      answer.emplace(err(core::background_failure_text(std::current_exception())));
    }
    if (answer->ok()) call.reply.resolve(std::move(answer->value()));
    else call.reply.reject(std::move(*answer).error());
  };
  // Without a runtime the job runs right here, and the caller waits until it is done.
  if (auto* rt = core::Runtime::current()) rt->spawn_blocking(std::move(job));
  else job();
}

// Serves both configuration commands; the read command does not request content, so it stays empty
// there.
struct ConfigArgs {
  std::string scope;
  std::optional<std::string> workspace;
  std::string content;
};

}  // namespace

McpRegistry& global_mcp_registry() {
  // Lives for the process: start tasks and readers may outlast any command.
  static McpRegistry* registry = new McpRegistry(core::system_clock());
  return *registry;
}

json::value mcp_catalog(McpRegistry& registry, const McpPolicy& policy) {
  auto roots = policy_roots(policy);
  auto servers = load_mcp_servers(roots);
  // Has to come before the rows, which describe the registry as it stands after this update.
  registry.ensure(servers, policy, roots);
  json::array rows;
  for (const auto& e : servers) rows.push_back(server_row(registry, policy, e));
  json::array paths;
  for (const auto& src : mcp_sources(roots)) {
    std::error_code ec;
    json::object p;
    // Missing files are listed as well, with exists set to false. The error_code overload turns a
    // failed lookup into false instead of an exception.
    p["kind"] = src.kind;
    p["path"] = core::display_path(src.path);
    p["exists"] = std::filesystem::is_regular_file(src.path, ec);
    paths.push_back(std::move(p));
  }
  json::object out;
  out["servers"] = std::move(rows);
  out["configPaths"] = std::move(paths);
  return out;
}

// Finds the server, checks the policy, waits until it is ready and then sends one tools/call. The
// waiting for the start and the call itself have separate time limits, so the whole can take as
// long as both together.
Result<json::value> mcp_call(McpRegistry& registry, const McpCallArgs& a) {
  auto roots = policy_roots(a.policy);
  auto servers = load_mcp_servers(roots);
  const McpServerEntry* entry = nullptr;
  for (const auto& e : servers) {
    if (e.name == a.server) {
      // Points into servers, which must stay unchanged for as long as entry is used.
      entry = &e;
      break;
    }
  }
  if (!entry) return err(coded_error(CommandErrorCode::NOT_FOUND, "no MCP server named " + quoted(a.server)));
  // Checked before ensure(), so a refused call returns without touching the registry.
  if (auto verdict = mcp_policy_state(a.policy, *entry)) {
    if (*verdict == "disabled") {
      return err(coded_error(CommandErrorCode::UNAVAILABLE, "MCP server " + quoted(a.server) + " is disabled"));
    }
    return err(coded_error(CommandErrorCode::UNAVAILABLE,
                           "the configuration of MCP server " + quoted(a.server) + " has not been approved to run yet"));
  }
  registry.ensure(servers, a.policy, roots);
  auto conn = registry.find(a.server);
  // A restart on another thread can take the connection out between ensure() and find().
  if (!conn) {
    return err(coded_error(CommandErrorCode::UNAVAILABLE, "MCP server " + quoted(a.server) + " is not running"));
  }
  core::Clock& clock = registry.clock();
  const auto deadline = clock.steady_now() + kMcpCallStartWait;
  std::shared_ptr<McpClient> peer;
  for (;;) {
    {
      // The inner block releases the lock before the sleep below; otherwise the start task could
      // not record its progress while this loop waits.
      std::lock_guard<std::mutex> lock(conn->state_mu);
      if (conn->state.status == McpStatus::Failed) {
        return err(coded_error(CommandErrorCode::UNAVAILABLE,
                               "MCP server " + quoted(a.server) + " is unavailable: " + conn->state.detail));
      }
      if (conn->state.status == McpStatus::Ready) {
        if (!conn->state.peer) {
          return err(coded_error(CommandErrorCode::UNAVAILABLE,
                                 "the connection to MCP server " + quoted(a.server) + " is no longer valid"));
        }
        // The copy keeps the client object alive after the lock is gone. If the session ends
        // meanwhile, the request fails instead of using freed memory.
        peer = conn->state.peer;
        break;
      }
    }
    // Comes after the look at the state, so a server that became ready during the last sleep is
    // still used, even when the deadline has passed.
    if (clock.steady_now() >= deadline) {
      return err(coded_error(CommandErrorCode::TIMEOUT, "MCP server " + quoted(a.server) + " timed out while starting"));
    }
    clock.sleep_for(kMcpCallPoll);
  }
  // Null arguments are sent as an empty object and an object goes through unchanged. Anything else
  // is refused: the list [1] gives "arguments must be an object, got an array".
  json::value arguments = json::object{};
  if (a.args.is_object()) {
    arguments = a.args;
  } else if (!a.args.is_null()) {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "arguments must be an object, got " + json_kind(a.args)));
  }
  // Kept in a local variable so that it lives through the request, during which the cancel id has
  // to reach this token.
  auto scope = core::CancelRegistry::global().cancel_token_for(a.cancel_id);
  json::object params;
  params["name"] = a.tool;
  params["arguments"] = std::move(arguments);
  auto o = peer->request("tools/call", std::move(params), clock, kMcpCallTimeout, scope.token());
  const std::string label = a.server + std::string(kMiddleDot) + a.tool;
  switch (o.kind) {
    case McpOutcome::Kind::Cancelled:
      return err("cancelled");
    case McpOutcome::Kind::Timeout:
      // The limit is spelled out in the text, so a change to kMcpCallTimeout has to be repeated
      // here.
      return err(coded_error(CommandErrorCode::TIMEOUT, "calling " + label + " exceeded 120 seconds"));
    case McpOutcome::Kind::Error:
      return err("calling " + label + " failed: " + o.error);
    case McpOutcome::Kind::Result:
      break;
  }
  // The tool result as the protocol defines it; other keys are not passed on.
  if (!o.result.is_object()) return err("failed to serialize the result: the tool result is not an object");
  const auto& r = o.result.get_object();
  const json::value* content = r.if_contains("content");
  if (!content || !content->is_array()) {
    return err("failed to serialize the result: the tool result has no `content` list");
  }
  json::object out;
  out["content"] = *content;
  // Copied only when present. A result with isError set still counts as a successful command; the
  // caller learns of the tool's failure from that key.
  for (const char* k : {"structuredContent", "isError", "_meta"}) {
    if (const json::value* v = r.if_contains(k)) out[k] = *v;
  }
  return json::value(std::move(out));
}

void register_mcp_commands(core::CommandBodies& bodies, McpCommandOptions options) {
  // A registry passed in remains the business of whoever passed it: the shutdown step below is
  // added for the global one only.
  McpRegistry* registry = options.registry;
  if (!registry) {
    registry = &global_mcp_registry();
    // Every session ends with the app: stdio trees are killed, HTTP
    // sessions deleted (the deletions get a moment to leave).
    core::ShutdownSteps::global().add("mcp sessions", [registry] {
      // take_all() hands over the connections first, so they are stopped after they have left the
      // registry.
      for (auto& conn : registry->take_all()) stop_mcp_connection(*conn);
      // Bounds the wait for outstanding deletions to one second, so an unresponsive server cannot
      // hold up the exit for longer.
      wait_for_http_session_deletes(std::chrono::milliseconds(1000));
    });
  }

  bodies.add("mcp_config_read", [](CommandCall call) {
    auto a = core::read_args<ConfigArgs>(
        call, {core::arg_field("scope", &ConfigArgs::scope), core::arg_field("workspace", &ConfigArgs::workspace)});
    if (!a) return call.reply.reject(std::move(a).error());
    // The closure owns the arguments because it may run after this handler has returned. The write
    // command names the same lane.
    core::answer_off_lane("mcp-config", std::move(call), [a = std::move(*a)] {
      return mcp_config_read(a.scope, a.workspace);
    });
  });
  bodies.add("mcp_config_write", [](CommandCall call) {
    auto a = core::read_args<ConfigArgs>(
        call, {core::arg_field("scope", &ConfigArgs::scope), core::arg_field("workspace", &ConfigArgs::workspace),
               core::arg_field("content", &ConfigArgs::content)});
    if (!a) return call.reply.reject(std::move(a).error());
    core::answer_off_lane("mcp-config", std::move(call), [a = std::move(*a)] {
      return mcp_config_write(a.scope, a.workspace, a.content);
    });
  });

  bodies.add("mcp_catalog", [registry](CommandCall call) {
    // read_args fills the members of a struct, so even a single argument needs one; the policy
    // goes through its own decoder.
    struct CatalogArgs {
      McpPolicy policy;
    };
    auto a = core::read_args<CatalogArgs>(call, {core::arg_field("policy", &CatalogArgs::policy, &decode_policy_arg)});
    if (!a) return call.reply.reject(std::move(a).error());
    answer_blocking(std::move(call), [registry, p = std::move(a->policy)](CommandCall&) -> Result<json::value> {
      return mcp_catalog(*registry, p);
    });
  });

  bodies.add("mcp_call", [registry](CommandCall call) {
    auto a = core::read_args<McpCallArgs>(
        call, {core::arg_field("policy", &McpCallArgs::policy, &decode_policy_arg),
               core::arg_field("server", &McpCallArgs::server), core::arg_field("tool", &McpCallArgs::tool),
               core::arg_field("args", &McpCallArgs::args), core::arg_field("cancelId", &McpCallArgs::cancel_id)});
    if (!a) return call.reply.reject(std::move(a).error());
    // The error results of mcp_call become rejections in answer_blocking, with their text
    // unchanged.
    answer_blocking(std::move(call), [registry, a = std::move(*a)](CommandCall&) { return mcp_call(*registry, a); });
  });

  bodies.add("mcp_logs", [registry](CommandCall call) {
    auto server = core::arg_string(call, "server");
    if (!server) return call.reply.reject(std::move(server).error());
    json::array lines;
    // A server without a connection yields an empty list, not an error.
    if (auto conn = registry->find(*server)) {
      for (auto& l : conn->log->lines()) lines.emplace_back(std::move(l));
    }
    call.reply.resolve(std::move(lines));
  });

  bodies.add("mcp_restart", [registry](CommandCall call) {
    auto server = core::arg_string(call, "server");
    if (!server) return call.reply.reject(std::move(server).error());
    answer_blocking(std::move(call), [registry, name = std::move(*server)](CommandCall&) -> Result<json::value> {
      // Only takes the connection out and stops it; nothing is started here. The next catalog or
      // tool call runs ensure() and finds the server missing from the registry. An unknown name is
      // answered with null in the same way.
      if (auto conn = registry->take(name)) stop_mcp_connection(*conn);
      return json::value(nullptr);
    });
  });
}

}  // namespace qv::mcp
