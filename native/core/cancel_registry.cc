/*
 * Lets one thread cancel work that another runs under an id. The registry maps ids to shared
 * tokens, a scope removes its entry when it ends, and a token carries the flag, the callbacks and
 * a condition variable for blocked threads. Callbacks run with neither the registry's nor the
 * token's mutex held, so they may call back into both. A separate thread-local slot lets code poll
 * a token without being passed it.
 */
#include "core/cancel_registry.h"

#include <vector>

namespace qv::core {

void CancelToken::cancel() {
  std::vector<std::function<void()>> to_run;
  {
    std::lock_guard lock(mu_);
    // Set under mu_ so that add_waiter and wait_for cannot miss the change between their check and
    // their wait; the exchange lets one caller through.
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    for (auto& [h, fn] : waiters_) to_run.push_back(std::move(fn));
    waiters_.clear();
  }
  cv_.notify_all();
  for (auto& fn : to_run) fn();
}

std::uint64_t CancelToken::add_waiter(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!cancelled()) {
      std::uint64_t h = next_handle_++;
      waiters_.emplace(h, std::move(fn));
      return h;
    }
  }
  fn();
  return 0;
}

// Once cancel() has taken the callbacks there is nothing left to erase, and the callback still
// runs.
void CancelToken::remove_waiter(std::uint64_t handle) {
  if (handle == 0) return;
  std::lock_guard lock(mu_);
  waiters_.erase(handle);
}

bool CancelToken::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return cancelled(); });
}

CancelScope& CancelScope::operator=(CancelScope&& o) noexcept {
  if (this != &o) {
    release();
    registry_ = o.registry_;
    id_ = std::move(o.id_);
    token_ = std::move(o.token_);
    // The emptied source must not remove the entry from its destructor.
    o.registry_ = nullptr;
    o.id_.reset();
  }
  return *this;
}

void CancelScope::release() {
  if (registry_ && id_ && token_) registry_->release(*id_, token_);
  registry_ = nullptr;
  id_.reset();
  token_.reset();
}

CancelRegistry& CancelRegistry::global() {
  // Never deleted, so it stays usable while other statics are destroyed.
  static CancelRegistry* registry = new CancelRegistry();  // lives for the process
  return *registry;
}

void CancelRegistry::purge_stale_tokens_locked() {
  const auto now = clock_.steady_now();
  for (auto it = entries_.begin(); it != entries_.end();) {
    const auto& t = it->second;
    if (t->cancelled() && now - t->created() > kCancelPurgeAge) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

CancelScope CancelRegistry::cancel_token_for(const std::optional<std::string>& id) {
  if (!id) return CancelScope(nullptr, std::nullopt, std::make_shared<CancelToken>(clock_.steady_now()));
  std::shared_ptr<CancelToken> token;
  {
    std::lock_guard lock(mu_);
    // Purging comes before the lookup, so a stale cancelled token of this same id is dropped and
    // the command starts with a fresh one.
    purge_stale_tokens_locked();
    auto& slot = entries_[*id];
    if (!slot) slot = std::make_shared<CancelToken>(clock_.steady_now());
    token = slot;
  }
  return CancelScope(this, id, std::move(token));
}

void CancelRegistry::native_cancel(const std::string& id) {
  std::shared_ptr<CancelToken> token;
  {
    std::lock_guard lock(mu_);
    purge_stale_tokens_locked();
    auto& slot = entries_[id];
    if (!slot) slot = std::make_shared<CancelToken>(clock_.steady_now());
    token = slot;
  }
  token->cancel();  // waiters run outside the registry lock
}

void CancelRegistry::release(const std::string& id, const std::shared_ptr<CancelToken>& token) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  // The id may by now belong to a newer token, after a purge and a fresh request; that entry
  // stays.
  if (it != entries_.end() && it->second == token) entries_.erase(it);
}

std::size_t CancelRegistry::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

bool CancelRegistry::contains(const std::string& id) const {
  std::lock_guard lock(mu_);
  return entries_.count(id) != 0;
}

namespace {
thread_local std::shared_ptr<CancelToken> t_slot;
}

void install_cancel_slot(std::shared_ptr<CancelToken> token) { t_slot = std::move(token); }
// Empties the slot and does not bring back a token installed earlier.
void clear_cancel_slot() { t_slot.reset(); }
bool current_token_cancelled() { return t_slot && t_slot->cancelled(); }

}  // namespace qv::core
