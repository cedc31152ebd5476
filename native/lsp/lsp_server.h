// Running language servers: the connection to one server (our client loop
// on core/jsonrpc over the child's standard input and output), the state of
// one running server, and the service that starts, finds, supervises and
// stops them.
//
// Threads: each server has a reader thread (its standard output through the
// framing into the endpoint, whose handlers update the shared records in
// arrival order), a standard-error reader and a watcher that reaps the
// process. Commands run on the blocking pool and wait on the injected clock.
// Locks: the registry before a handle; every other lock alone and never held
// across a wait on the server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "core/jsonrpc.h"
#include "core/process.h"
#include "core/result.h"
#include "lsp/lsp_table.h"

namespace qv::lsp {

using SteadyTime = std::chrono::steady_clock::time_point;

// A mutex whose waiters get it in the order they asked (a ticket lock), so
// one busy server's queries and listings are served first come, first served.
class FifoMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
};

struct LspProgressState {
  std::set<std::string> active_tokens;
  bool begun = false;
};

struct PublishedDiagnostics {
  json::array diagnostics;
  std::int32_t version = 0;
};

struct PendingDiagnostics {
  SteadyTime deadline;
  std::int32_t version = 0;
};

struct LspDiagnosticsStore {
  std::map<std::string, PublishedDiagnostics> published;
  std::map<std::string, PendingDiagnostics> pending;
  std::optional<SteadyTime> waiting_since;
};

// What the message handlers and the commands share; each part has its own
// lock, never held together with another.
struct LspShared {
  std::mutex versions_mu;
  std::map<std::string, std::int32_t> document_versions;
  std::mutex progress_mu;
  LspProgressState progress;
  std::mutex diagnostics_mu;
  LspDiagnosticsStore diagnostics;
  std::atomic<bool> refresh_requested{false};
  std::mutex stderr_mu;
  std::deque<std::string> stderr_tail;  // at most kStderrTail lines
  std::condition_variable stderr_cv;
  bool stderr_done = true;  // false while a reader drains the stream

  // Counted for the benchmark and the tests: messages routed by the loop.
  std::atomic<std::uint64_t> messages{0};
};

inline constexpr std::size_t kStderrTail = 20;

// The outcome of one request to a server.
struct LspAnswer {
  enum class Kind { Result, Error, Timeout } kind = Kind::Result;
  json::value result;
  std::string error;  // Error: "message (jsonrpc error CODE)", or the loop's own text
};

// Our client loop's sending side: requests and notifications through the
// endpoint, written framed to the server's input.
class LspConnection {
 public:
  LspConnection(core::UniqueFd stdin_fd, std::shared_ptr<LspShared> shared);
  ~LspConnection();

  core::Status notify(const std::string& method, json::value params);
  // Waits at most `limit` on `clock` from just after the send.
  LspAnswer request(const std::string& method, json::value params, core::Clock& clock,
                    std::chrono::milliseconds limit);
  // Reads the server's output until it ends or breaks the framing; answers
  // the reason the loop ended (empty for an orderly end of the stream).
  std::string run_reader(int stdout_fd);
  // Feeds raw bytes from the server (the reader and the benchmark).
  core::Status feed(std::string_view bytes);
  void close();
  bool closed() const;

  std::shared_ptr<core::jsonrpc::Endpoint> endpoint() const { return endpoint_; }

 private:
  void install_handlers();
  std::shared_ptr<LspShared> shared_;
  std::shared_ptr<core::jsonrpc::Endpoint> endpoint_;
  std::function<void()> close_writer_;
  struct Decoder;
  std::unique_ptr<Decoder> decoder_;
};

// The bookkeeping of the message handlers, callable on their own.
void apply_lsp_progress(LspShared& shared, const json::value& params);
void store_lsp_diagnostics(LspShared& shared, const json::value& params);
// The text form of a URI the way every table keys it.
std::optional<std::string> lsp_uri_text(std::string_view uri);

// The watcher's view of one server process.
struct LspProcessWatch {
  std::atomic<bool> exited{false};
  std::atomic<bool> stopping{false};
};

struct LspServerHandle {
  std::string name;
  std::string root;
  std::shared_ptr<core::ProcessRef> process;
  std::shared_ptr<LspProcessWatch> watch;
  std::map<std::string, std::int32_t> open_versions;      // URI text -> version last sent
  std::map<std::string, std::string> open_documents;      // URI text -> language id
  std::shared_ptr<LspShared> shared;
  std::shared_ptr<LspConnection> connection;
  std::uint32_t restarts = 0;
  bool warmed_up = false;
  bool pull_diagnostics = false;
  FifoMutex mu;  // guards the unshared fields above

  LspServerHandle() = default;
  LspServerHandle(const LspServerHandle&) = delete;
  LspServerHandle& operator=(const LspServerHandle&) = delete;
  // Ends the server's whole process tree.
  ~LspServerHandle();
  // The watcher's flag; never takes the handle's lock.
  bool exited() const { return watch && watch->exited.load(); }
  void stop();
};

using LspHandlePtr = std::shared_ptr<LspServerHandle>;

// The status event: name, root, status, detail.
using LspStatusSink = std::function<void(const std::string& name, const std::string& root,
                                         const std::string& status, const std::optional<std::string>& detail)>;

inline constexpr std::chrono::seconds kLspInitTimeout{15};
inline constexpr std::chrono::seconds kLspWatchInterval{2};
inline constexpr std::uint32_t kLspMaxRestarts = 3;

class LspService {
 public:
  LspService(core::Clock& clock, LspStatusSink sink);
  ~LspService();
  core::Clock& clock() { return clock_; }

  // The running server of the key, started when there is none (or it died).
  core::Result<LspHandlePtr> get_or_start(const std::string& name, const std::string& root,
                                          const LspServerEntry& entry);

  struct Instance {
    std::string key;
    bool exited = false;
    std::uint32_t restarts = 0;
  };
  // Registered servers and the last start errors, read together for the
  // listing; the callback runs under the registry and error locks.
  void inspect(const std::function<void(const std::vector<Instance>&,
                                        const std::map<std::string, std::string>& last_errors)>& fn);

  // Ends every server (the quit step and the tests).
  void stop_all();
  void emit(const std::string& name, const std::string& root, const std::string& status,
            const std::optional<std::string>& detail = std::nullopt);

  // The pause book of the diagnostics command.
  struct Pause {
    std::uint32_t timeouts = 0;
    SteadyTime until;
  };
  std::mutex pauses_mu;
  std::map<std::pair<std::string, std::string>, Pause> pauses;

 private:
  core::Result<LspHandlePtr> start(const std::string& name, const std::string& root, const std::string& key,
                                   const LspServerEntry& entry);
  std::pair<LspHandlePtr, bool> find_running(const std::string& key);
  void watch(LspHandlePtr handle, core::ChildProcess child);

  core::Clock& clock_;
  LspStatusSink sink_;
  FifoMutex registry_mu_;
  std::map<std::string, LspHandlePtr> registry_;
  std::mutex errors_mu_;
  std::map<std::string, std::string> last_errors_;
  std::mutex start_locks_mu_;
  std::map<std::string, std::shared_ptr<FifoMutex>> start_locks_;
  // Servers whose watcher still runs, so that stop_all reaches every tree.
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

// The capabilities object sent in initialize.
json::object lsp_client_capabilities();
// The message, then the server's last standard-error lines.
std::string with_lsp_server_output(const std::string& message, const std::vector<std::string>& lines);

// Sends the file's whole text: didOpen the first time, didChange after.
core::Status sync_lsp_document(LspServerHandle& handle, core::Clock& clock, const std::string& path,
                               const std::string& uri, const std::string& language_id);

// Waits until the server's reported work has ended, 1.5 s when it reports
// none, 20 s at most.
bool wait_lsp_quiet(LspShared& shared, core::Clock& clock);

// Sleeps on `clock`, or until `ready` holds (checked under `mu`, woken
// through `cv`). False when `deadline` passed first.
bool wait_until(core::Clock& clock, std::mutex& mu, std::condition_variable& cv, SteadyTime deadline,
                const std::function<bool()>& ready);

}  // namespace qv::lsp
