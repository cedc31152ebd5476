// The process-wide store of prepared preview documents: the page hands a
// document over with `preview_put`, the preview scheme reads it back by id.
// Bounded: past its budget the least recently used documents are forgotten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace qv::preview {

inline constexpr std::size_t kPreviewIdMaxBytes = 80;
inline constexpr std::size_t kPreviewDocMaxBytes = 2097152;
inline constexpr std::uint64_t kPreviewStoreBudget = 67108864;

// 1 to 80 bytes of A-Z, a-z, 0-9, "_" and "-".
bool valid_preview_id(std::string_view id);

class PreviewStore {
 public:
  PreviewStore();
  // Fails (store unchanged) on a bad id or an oversized document; after it
  // returns the store is within budget or holds only this document.
  core::Status put(std::string id, std::string html);
  void drop(std::string_view id);
  // A copy of the document; a read counts as a use.
  std::optional<std::string> read(std::string_view id);

  std::uint64_t total_bytes() const;
  std::size_t size() const;

 private:
  struct Entry {
    std::string html;
    std::uint64_t last_use = 0;
  };
  // Seeded per process so ids cannot be chosen to collide.
  struct SeededHash {
    std::uint64_t seed;
    std::size_t operator()(const std::string& s) const;
  };
  void remove_locked(const std::string& id);

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry, SeededHash> docs_;
  std::uint64_t total_ = 0;
  std::uint64_t tick_ = 0;
};

// The one store of this process, made on first use.
PreviewStore& preview_store();

}  // namespace qv::preview
