#include "browser/cdp_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>

#include "browser/timing.h"
#include "core/command_error.h"

namespace qv::browser {

using namespace boost::asio::experimental::awaitable_operators;
using qv::core::CommandErrorCode;
using qv::core::coded_error;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

std::string connection_lost_retry_text() {
  return coded_error(CommandErrorCode::UNAVAILABLE, "browser connection lost; run open again and retry");
}
std::string connection_lost_text() { return coded_error(CommandErrorCode::UNAVAILABLE, "browser connection lost"); }
std::string connection_closed_text() {
  return coded_error(CommandErrorCode::UNAVAILABLE, "browser connection closed");
}

std::string cdp_timeout_text(std::string_view method, std::chrono::milliseconds deadline) {
  const auto ms = deadline.count();
  std::string seconds = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string frac = std::to_string(1000 + ms % 1000).substr(1);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    seconds += "." + frac;
  }
  return coded_error(CommandErrorCode::TIMEOUT,
                     std::string(method) + " timed out (" + seconds +
                         "s): the page did not answer — it may be busy running a long script, or hung.");
}

// ---- reply slots

ReplySlot::ReplySlot(asio::any_io_executor ex) : bell_(std::move(ex), 1) {}

bool ReplySlot::deliver(CdpReply reply) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || value_) return false;
    value_.emplace(std::move(reply));
  }
  bell_.try_send(boost::system::error_code{});
  return true;
}

asio::awaitable<std::optional<CdpReply>> ReplySlot::wait(std::chrono::milliseconds deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await (bell_.async_receive(kTuple) || timer.async_wait(kTuple));
  std::lock_guard lock(mu_);
  if (value_) co_return std::move(*value_);
  closed_ = true;
  co_return std::nullopt;
}

ReplySender& ReplySender::operator=(ReplySender&& o) noexcept {
  if (this != &o) {
    if (slot_) slot_->deliver(core::err(connection_lost_text()));
    slot_ = std::move(o.slot_);
  }
  return *this;
}

ReplySender::~ReplySender() {
  if (slot_) slot_->deliver(core::err(connection_lost_text()));
}

void ReplySender::send(CdpReply reply) {
  if (!slot_) return;
  slot_->deliver(std::move(reply));
  slot_.reset();
}

// ---- the request queue

RequestQueue::RequestQueue(asio::any_io_executor ex) : bell_(std::move(ex), 1) {}

bool RequestQueue::push(CdpRequest request) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(request));
  }
  bell_.try_send(boost::system::error_code{});
  return true;
}

void RequestQueue::request_close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    close_requested_ = true;
  }
  bell_.try_send(boost::system::error_code{});
}

void RequestQueue::close() {
  std::deque<CdpRequest> dropped;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    dropped.swap(queue_);
  }
  bell_.try_send(boost::system::error_code{});
  // `dropped` goes here: each unanswered sender reports the lost connection.
}

void RequestQueue::abandon() {
  std::deque<CdpRequest> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(queue_);
  }
  for (auto& r : dropped) r.reply.abandon();
}

bool RequestQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

asio::awaitable<RequestQueue::Next> RequestQueue::next() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (closed_) co_return Next{};
      // The close trigger goes before a backlog, so closing is never held
      // up behind queued requests.
      if (close_requested_) co_return Next{Next::Kind::Close, {}};
      if (!queue_.empty()) {
        Next n{Next::Kind::Request, std::move(queue_.front())};
        queue_.pop_front();
        co_return n;
      }
    }
    // The bell holds one ring, so a push between the check and this wait is
    // not missed.
    co_await bell_.async_receive(kTuple);
  }
}

// ---- the session

BrowserSession::BrowserSession(SessionOptions options, asio::any_io_executor ex)
    : port(options.port),
      headless(options.headless),
      user_chrome(options.user_chrome),
      extension(options.extension),
      clock(options.clock ? *options.clock : core::system_clock()),
      executor(ex),
      request_tx(std::make_shared<RequestQueue>(ex)),
      last_network_activity(clock.steady_now()),
      live_requested_at(clock.steady_now()) {
  browser_process.set(std::move(options.process));
}

BrowserSession::~BrowserSession() {
  request_tx->abandon();
  browser_process.with([](std::optional<core::ChildProcess>& p) {
    if (p && !p->reaped()) (void)p->detach();
  });
}

void fire_close_signal(BrowserSession& session) {
  const bool armed = session.close_signal.with([](bool& present) { return std::exchange(present, false); });
  if (armed) session.request_tx->request_close();
}

// ---- slots

namespace {
struct SessionSlot {
  std::mutex mu;
  SessionRef session;
};
SessionSlot browser_slot;
SessionSlot connector_slot;
SessionSlot& slot_of(Slot s) { return s == Slot::Browser ? browser_slot : connector_slot; }
}  // namespace

SessionRef slot_session(Slot slot) {
  auto& s = slot_of(slot);
  std::lock_guard lock(s.mu);
  return s.session;
}

SessionRef set_slot_session(Slot slot, SessionRef session) {
  auto& s = slot_of(slot);
  std::lock_guard lock(s.mu);
  return std::exchange(s.session, std::move(session));
}

bool clear_slot_if(Slot slot, const BrowserSession* session) {
  auto& s = slot_of(slot);
  SessionRef released;
  std::lock_guard lock(s.mu);
  if (s.session.get() != session) return false;
  released = std::move(s.session);
  return true;
}

SessionRef browser_session() { return slot_session(Slot::Browser); }

core::Result<SessionRef> require_browser() {
  if (auto s = browser_session()) return s;
  return core::err(coded_error(CommandErrorCode::UNAVAILABLE, "the browser is not running; run open first"));
}

// ---- calls

asio::awaitable<CdpReply> cdp_call(SessionRef session, std::string method, json::value params,
                                   std::optional<std::string> cdp_session) {
  const std::uint64_t id = session->next_id.with([](std::uint64_t& n) { return ++n; });
  json::object request;
  request["id"] = id;
  request["method"] = method;
  request["params"] = std::move(params);
  if (cdp_session) request["sessionId"] = *cdp_session;
  auto slot = std::make_shared<ReplySlot>(co_await asio::this_coro::executor);
  const auto deadline = browser_timing().cdp_call;
  if (!session->request_tx->push(CdpRequest{core::to_json(request), id, ReplySender(slot)})) {
    co_return core::err(connection_lost_retry_text());
  }
  auto reply = co_await slot->wait(deadline);
  if (!reply) co_return core::err(cdp_timeout_text(method, deadline));
  co_return std::move(*reply);
}

}  // namespace qv::browser
