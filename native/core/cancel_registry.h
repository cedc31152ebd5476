// Cancellation of long native commands by id. A command that accepts a
// `cancelId` takes its token with `cancel_token_for`; `native_cancel` marks the
// token cancelled. Either may reach the registry first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/clock.h"

namespace qv::core {

class CancelToken {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit CancelToken(TimePoint created) : created_(created) {}

  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  TimePoint created() const { return created_; }

  // Sets the flag (once) and wakes every waiter.
  void cancel();

  // Runs `fn` once when the token is cancelled, at once when it already is.
  // Answers a handle for `remove_waiter`; 0 when `fn` already ran.
  std::uint64_t add_waiter(std::function<void()> fn);
  void remove_waiter(std::uint64_t handle);

  // Blocks up to `timeout`; true when cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  const TimePoint created_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<std::uint64_t, std::function<void()>> waiters_;
  std::uint64_t next_handle_ = 1;
};

class CancelRegistry;

// A command's hold on its token. When the command ends the entry of its id is
// removed (if it still holds this token), so entries never outlive their
// command; a cancel that arrives later makes a fresh entry that the purge
// clears after a minute.
class CancelScope {
 public:
  CancelScope() = default;
  CancelScope(CancelRegistry* registry, std::optional<std::string> id, std::shared_ptr<CancelToken> token)
      : registry_(registry), id_(std::move(id)), token_(std::move(token)) {}
  CancelScope(CancelScope&& o) noexcept { *this = std::move(o); }
  CancelScope& operator=(CancelScope&& o) noexcept;
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;
  ~CancelScope() { release(); }

  const std::optional<std::string>& id() const { return id_; }
  const std::shared_ptr<CancelToken>& token() const { return token_; }
  bool cancelled() const { return token_ && token_->cancelled(); }

 private:
  void release();
  CancelRegistry* registry_ = nullptr;
  std::optional<std::string> id_;
  std::shared_ptr<CancelToken> token_;
};

class CancelRegistry {
 public:
  // The purge age is measured on `clock`'s steady time.
  explicit CancelRegistry(Clock& clock = system_clock()) : clock_(clock) {}

  // With no id: a fresh token nobody else can reach. With an id: the
  // registry's token for it, created when absent.
  CancelScope cancel_token_for(const std::optional<std::string>& id);

  // Marks the id's token cancelled (creating the entry when absent) and wakes
  // its waiters.
  void native_cancel(const std::string& id);

  std::size_t size() const;
  bool contains(const std::string& id) const;

  // The registry every command uses.
  static CancelRegistry& global();

 private:
  friend class CancelScope;
  void purge_stale_tokens_locked();
  void release(const std::string& id, const std::shared_ptr<CancelToken>& token);

  Clock& clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<CancelToken>> entries_;
};

// Entries that are cancelled and older than this are purged on every access.
inline constexpr std::chrono::seconds kCancelPurgeAge{60};

// The calling thread's token, polled by blocking walks between items.
void install_cancel_slot(std::shared_ptr<CancelToken> token);
void clear_cancel_slot();
bool current_token_cancelled();

// Installs a token in the calling thread's slot for the guard's lifetime.
class CancelSlotGuard {
 public:
  explicit CancelSlotGuard(std::shared_ptr<CancelToken> token) { install_cancel_slot(std::move(token)); }
  ~CancelSlotGuard() { clear_cancel_slot(); }
  CancelSlotGuard(const CancelSlotGuard&) = delete;
  CancelSlotGuard& operator=(const CancelSlotGuard&) = delete;
};

}  // namespace qv::core
