// The browser session: one CDP connection with everything the commands keep
// about that browser between calls, the two process-wide slots that hold
// sessions, and cdp_call, the one request/reply primitive all CDP traffic of
// the commands goes through. The socket itself belongs to the connection
// loop (cdp_connection.h).
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "browser/log_ring.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/process.h"
#include "core/result.h"

namespace qv::browser {

namespace asio = boost::asio;
namespace json = boost::json;
using SteadyTime = std::chrono::steady_clock::time_point;

// A reply's result (null when the reply had none), or a failure text.
using CdpReply = core::Result<json::value>;

// A value behind its own lock, held only to read, copy or replace it.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  // Runs `f` on the value under the lock; `f` must not wait.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mu_);
    return f(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// Where one reply goes. The first answer wins; a caller that stopped waiting
// (its deadline passed) lets later answers drop.
class ReplySlot {
 public:
  explicit ReplySlot(asio::any_io_executor ex);
  // False when the slot was answered or abandoned before.
  bool deliver(CdpReply reply);
  // The answer, or none when `deadline` passed first (the slot is then
  // abandoned).
  asio::awaitable<std::optional<CdpReply>> wait(std::chrono::milliseconds deadline);

 private:
  std::mutex mu_;
  std::optional<CdpReply> value_;
  bool closed_ = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
};

// The connection's side of one reply slot: answers it once; dropped
// unanswered it answers "browser connection lost".
class ReplySender {
 public:
  ReplySender() = default;
  explicit ReplySender(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& o) noexcept;
  ~ReplySender();
  void send(CdpReply reply);
  // Lets the slot go without an answer. Only for tearing down a runtime,
  // when the waiting caller is being destroyed as well.
  void abandon() { slot_.reset(); }
  explicit operator bool() const { return slot_ != nullptr; }

 private:
  std::shared_ptr<ReplySlot> slot_;
};

// One queued request: the complete compact JSON text and its id.
struct CdpRequest {
  std::string text;
  std::uint64_t id = 0;
  ReplySender reply;
};

// The session's unbounded request queue. Callers push; the connection's
// writer takes. Closing it drops what is still queued (each caller then
// hears "browser connection lost") and refuses later pushes.
class RequestQueue {
 public:
  explicit RequestQueue(asio::any_io_executor ex);
  bool push(CdpRequest request);
  // The close trigger: the writer sends a Close frame and the loop ends.
  void request_close();
  void close();
  // Closes without answering the queued callers (runtime teardown only).
  void abandon();
  bool closed() const;

  struct Next {
    enum class Kind { Request, Close, Ended } kind = Kind::Ended;
    CdpRequest request;
  };
  // The writer's wait for its next piece of work.
  asio::awaitable<Next> next();

 private:
  mutable std::mutex mu_;
  std::deque<CdpRequest> queue_;
  bool close_requested_ = false;
  bool closed_ = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
};

// The newest live-view frame.
struct LiveFrame {
  std::string data;  // base64 JPEG
  std::uint64_t seq = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PreviousSnapshot {
  std::string text;
  std::string url;
};

struct SessionOptions {
  std::uint16_t port = 0;
  bool headless = false;
  bool user_chrome = false;  // the user's own browser, not the managed one
  bool extension = false;    // over the Connector extension
  std::optional<core::ChildProcess> process;
  // Instants of the session (network activity, frames, live-view requests).
  core::Clock* clock = nullptr;  // none: the system clock
};

struct BrowserSession {
  BrowserSession(SessionOptions options, asio::any_io_executor executor);
  // A browser process still held is let go, never ended, here. A live
  // connection holds its session, so by now the loop has ended (or the
  // runtime is being torn down).
  ~BrowserSession();
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  const std::uint16_t port;
  const bool headless;
  const bool user_chrome;
  const bool extension;
  core::Clock& clock;
  // The connection's executor; detached tasks of the session run there.
  const asio::any_io_executor executor;
  const std::shared_ptr<RequestQueue> request_tx;

  Guarded<std::uint64_t> next_id;
  Guarded<std::map<std::string, std::string>> tab_sessions;  // target id -> CDP session id
  Guarded<std::set<std::string>> agent_tabs;
  Guarded<std::optional<std::pair<double, double>>> last_point;
  const std::shared_ptr<LogRing> console_log = std::make_shared<LogRing>();
  const std::shared_ptr<LogRing> network_log = std::make_shared<LogRing>();
  Guarded<std::uint64_t> console_total;
  Guarded<std::uint64_t> network_total;
  Guarded<std::unordered_map<std::string, SteadyTime>> inflight_requests;
  Guarded<SteadyTime> last_network_activity;
  Guarded<std::optional<LiveFrame>> latest_frame;
  Guarded<std::optional<SteadyTime>> last_frame_at;
  Guarded<std::optional<std::pair<std::string, std::string>>> screencast_target;
  Guarded<SteadyTime> live_requested_at;
  Guarded<std::map<std::string, PreviousSnapshot>> previous_snapshots;
  Guarded<std::optional<core::ChildProcess>> browser_process;
  // Whether the close trigger is still there to fire.
  Guarded<bool> close_signal{true};
};

using SessionRef = std::shared_ptr<BrowserSession>;

// Fires the close trigger once: the loop sends a Close frame and ends.
void fire_close_signal(BrowserSession& session);

// The process-wide slots: the active session, and the newest session of a
// Connector extension connection.
enum class Slot { Browser, Connector };
SessionRef slot_session(Slot slot);
// Puts `session` into the slot (none empties it); answers the one replaced.
SessionRef set_slot_session(Slot slot, SessionRef session);
// Empties the slot only when it holds this very session.
bool clear_slot_if(Slot slot, const BrowserSession* session);

// The active session, or none.
SessionRef browser_session();
// The active session, or UNAVAILABLE "the browser is not running; run open first".
core::Result<SessionRef> require_browser();

// Sends one CDP request and waits for its reply (the reply deadline of the
// timing record, counted from queueing). `cdp_session` routes it to an
// attached tab.
asio::awaitable<CdpReply> cdp_call(SessionRef session, std::string method, json::value params,
                                   std::optional<std::string> cdp_session = std::nullopt);

// Failure texts of the CDP layer.
std::string connection_lost_retry_text();  // UNAVAILABLE: ...; run open again and retry
std::string connection_lost_text();        // UNAVAILABLE: browser connection lost
std::string connection_closed_text();      // UNAVAILABLE: browser connection closed
inline constexpr std::string_view kWriteFailedText = "failed to write to the debugging connection";
inline constexpr std::string_view kCdpCallFailedText = "CDP call failed";
std::string cdp_timeout_text(std::string_view method, std::chrono::milliseconds deadline);

}  // namespace qv::browser
