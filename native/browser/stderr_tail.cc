#include "browser/stderr_tail.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/process_reader.h"
#include "core/thread_name.h"

namespace qv::browser {

std::shared_ptr<StderrTail> StderrTail::drain(core::UniqueFd fd) {
  auto tail = std::make_shared<StderrTail>();
  if (!fd) {
    tail->finish();
    return tail;
  }
  core::spawn_named_thread("browser-stderr", [tail, fd = std::move(fd)]() mutable {
    core::LineSplitter lines;
    auto keep = [&](std::string line) { tail->add(std::move(line)); };
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      lines.feed(std::string_view(buf, static_cast<std::size_t>(n)), keep);
    }
    lines.finish(keep);
    tail->finish();
  }).detach();
  return tail;
}

void StderrTail::add(std::string line) {
  if (line.size() > kLineBytes) line.resize(kLineBytes);
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(line));
  if (lines_.size() > kLines) lines_.pop_front();
}

void StderrTail::finish() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  done_cv_.notify_all();
}

void StderrTail::wait_finished(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  done_cv_.wait_for(lock, limit, [this] { return done_; });
}

std::vector<std::string> StderrTail::last(std::size_t n) const {
  std::vector<std::string> out;
  std::lock_guard lock(mu_);
  for (auto it = lines_.rbegin(); it != lines_.rend() && out.size() < n; ++it) {
    std::string line = strip_chromium_log_prefix(*it);
    if (line.find_first_not_of(" \t") != std::string::npos) out.push_back(std::move(line));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string strip_chromium_log_prefix(std::string line) {
  if (line.empty() || line.front() != '[') return line;
  const auto close = line.find("] ");
  if (close == std::string::npos) return line;
  if (std::count(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(close), ':') < 4) return line;
  return line.substr(close + 2);
}

}  // namespace qv::browser
