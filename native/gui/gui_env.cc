#include "gui/gui_env.h"

#include <signal.h>

#include <cerrno>

#include "core/command_error.h"

namespace qv::gui {
namespace {

bool process_alive(std::uint32_t pid) {
  if (pid == 0) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::optional<RefRecord> RefRegistry::copy(const std::string& ref) const {
  std::lock_guard lock(mu_);
  if (!map_) return std::nullopt;
  auto it = map_->find(ref);
  if (it == map_->end()) return std::nullopt;
  return it->second;
}

void RefRegistry::merge(std::uint32_t pid, std::map<std::string, RefRecord> records) {
  std::lock_guard lock(mu_);
  if (!map_) {
    map_.emplace();
  } else if (map_->size() > kRegistryPurgeThreshold) {
    // Records of exited processes go too: a reused pid must not inherit them.
    auto alive = pid_alive ? pid_alive : process_alive;
    std::map<std::uint32_t, bool> seen;
    for (auto it = map_->begin(); it != map_->end();) {
      const std::uint32_t p = it->second.pid;
      bool drop = p == pid;
      if (!drop) {
        auto s = seen.find(p);
        if (s == seen.end()) s = seen.emplace(p, alive(p)).first;
        drop = !s->second;
      }
      it = drop ? map_->erase(it) : std::next(it);
    }
  }
  for (auto& [k, v] : records) (*map_)[k] = std::move(v);
}

void RefRegistry::write_back(const std::string& ref, const std::vector<std::uint32_t>& path,
                             std::optional<std::uint64_t> key, const std::optional<ScreenRect>& bounds) {
  std::lock_guard lock(mu_);
  if (!map_) return;
  auto it = map_->find(ref);
  if (it == map_->end()) return;
  it->second.path = path;
  if (key) it->second.element_key = *key;
  it->second.bounds = bounds;
}

std::optional<std::pair<std::string, RefRecord>> RefRegistry::at_point(double x, double y) const {
  std::lock_guard lock(mu_);
  if (!map_) return std::nullopt;
  const std::pair<const std::string, RefRecord>* best = nullptr;
  std::uint64_t best_area = 0;
  for (const auto& entry : *map_) {
    const RefRecord& r = entry.second;
    if (r.role_name == "Window" || r.is_branch || !r.bounds) continue;
    const ScreenRect& b = *r.bounds;
    if (x < b.x || y < b.y || x > double(b.x) + b.width || y > double(b.y) + b.height) continue;
    const std::uint64_t area = std::uint64_t(b.width) * b.height;
    if (!best || area < best_area) {
      best = &entry;
      best_area = area;
    }
  }
  if (!best) return std::nullopt;
  return std::make_pair(best->first, best->second);
}

bool RefRegistry::created() const {
  std::lock_guard lock(mu_);
  return map_.has_value();
}

std::size_t RefRegistry::size() const {
  std::lock_guard lock(mu_);
  return map_ ? map_->size() : 0;
}

std::string RefNumbering::assign(std::uint32_t pid, std::uint64_t key) {
  std::lock_guard lock(mu_);
  if (map_.size() > kRegistryPurgeThreshold) map_.clear();
  auto [it, inserted] = map_.try_emplace({pid, key});
  if (inserted) it->second = "e" + std::to_string(++counter_);
  return it->second;
}

std::size_t RefNumbering::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

std::uint64_t FrameStore::record(const ScreenshotFrame& f) {
  const std::uint64_t id = counter_.fetch_add(1);
  std::lock_guard h(history_mu_);
  if (history_.size() >= kFrameHistory) history_.pop_front();
  history_.emplace_back(id, f);
  std::lock_guard l(latest_mu_);
  latest_ = f;
  return id;
}

core::Result<ScreenshotFrame> FrameStore::lookup(std::optional<std::uint64_t> id) const {
  if (id) {
    std::lock_guard h(history_mu_);
    for (const auto& [i, f] : history_) {
      if (i == *id) return f;
    }
    return core::err(core::coded_error(core::CommandErrorCode::INVALID_ARGUMENT,
                                       "the screenshot those coordinates came from is no longer available. Nothing "
                                       "was sent. Take a new screenshot and read the position off it."));
  }
  std::lock_guard l(latest_mu_);
  if (!latest_) {
    return core::err(
        "no screenshot has been taken yet, so coordinates cannot be converted. Call screenshot first, then give "
        "coordinates as pixel positions on that image — or act on an element directly by passing its ref.");
  }
  return *latest_;
}

}  // namespace qv::gui
