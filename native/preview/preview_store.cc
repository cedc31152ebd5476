/*
 * Keeps prepared HTML documents in one hash map behind one mutex and evicts by a logical clock,
 * not by wall time. A put or a read advances tick_ and stamps the entry it touches, so the
 * smallest stamp marks the least recently used document. total_ mirrors the summed html sizes and
 * has to change together with docs_, so an entry's size is subtracted before the entry is erased.
 */
#include "preview/preview_store.h"

#include <openssl/rand.h>

#include "core/command_error.h"

namespace qv::preview {
namespace {

std::uint64_t random_seed() {
  std::uint64_t seed = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1) {
    seed = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&seed));
  }
  return seed;
}

}  // namespace

bool valid_preview_id(std::string_view id) {
  if (id.empty() || id.size() > kPreviewIdMaxBytes) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::size_t PreviewStore::SeededHash::operator()(const std::string& s) const {
  // FNV-1a from a random basis, then a final avalanche.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

PreviewStore::PreviewStore() : docs_(16, SeededHash{random_seed()}) {}

// The caller must already hold mu_: std::mutex is not recursive, so locking again here would
// deadlock. An unknown id changes nothing.
void PreviewStore::remove_locked(const std::string& id) {
  auto it = docs_.find(id);
  if (it == docs_.end()) return;
  total_ -= it->second.html.size();
  docs_.erase(it);
}

core::Status PreviewStore::put(std::string id, std::string html) {
  if (!valid_preview_id(id)) {
    return core::err(core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT,
                                       "preview id must be 1-80 chars of [A-Za-z0-9_-]"));
  }
  if (html.size() > kPreviewDocMaxBytes) {
    // Not one of the shared codes: the page keeps the whole text.
    return core::err("PAYLOAD_TOO_LARGE: preview document is " + std::to_string(html.size()) + " bytes, limit " +
                     std::to_string(kPreviewDocMaxBytes));
  }
  std::lock_guard lock(mu_);
  const std::uint64_t tick = ++tick_;
  // emplace keeps an existing entry when the key is taken, so the older document has to go first,
  // along with its share of total_.
  remove_locked(id);
  total_ += html.size();
  docs_.emplace(std::move(id), Entry{std::move(html), tick});
  // Thirty-two documents of 2097152 bytes fill the budget exactly. A 33rd raises total_ to
  // 69206016, and one eviction brings it back to 67108864.
  while (total_ > kPreviewStoreBudget && docs_.size() >= 2) {
    // The entry just stored holds the newest tick, so it is never chosen.
    auto oldest = docs_.begin();
    for (auto it = docs_.begin(); it != docs_.end(); ++it) {
      if (it->second.last_use < oldest->second.last_use) oldest = it;
    }
    total_ -= oldest->second.html.size();
    docs_.erase(oldest);
  }
  return core::ok_status();
}

void PreviewStore::drop(std::string_view id) {
  std::lock_guard lock(mu_);
  remove_locked(std::string(id));
}

std::optional<std::string> PreviewStore::read(std::string_view id) {
  std::lock_guard lock(mu_);
  // A miss uses up a tick too, which is harmless because only the order of stamps matters, not
  // their spacing.
  const std::uint64_t tick = ++tick_;
  auto it = docs_.find(std::string(id));
  if (it == docs_.end()) return std::nullopt;
  it->second.last_use = tick;
  return it->second.html;
}

std::uint64_t PreviewStore::total_bytes() const {
  std::lock_guard lock(mu_);
  return total_;
}

std::size_t PreviewStore::size() const {
  std::lock_guard lock(mu_);
  return docs_.size();
}

PreviewStore& preview_store() {
  static PreviewStore store;
  return store;
}

}  // namespace qv::preview
