#include "shell/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "core/base64.h"
#include "core/data_dirs.h"
#include "core/thread_name.h"
#include "core/url_idna.h"
#include "shell/risk_rules.h"

namespace qv::shell {

namespace json = qv::core::json;
using Steady = std::chrono::steady_clock;

void ByteRing::append(std::string_view bytes) {
  if (bytes.size() >= kRingBytes) {
    std::memcpy(buf_.data(), bytes.data() + bytes.size() - kRingBytes, kRingBytes);
    head_ = 0;
    size_ = kRingBytes;
    end_ += bytes.size();
    return;
  }
  std::size_t tail = (head_ + size_) % kRingBytes;
  std::size_t first = std::min(bytes.size(), kRingBytes - tail);
  std::memcpy(buf_.data() + tail, bytes.data(), first);
  std::memcpy(buf_.data(), bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
  if (size_ > kRingBytes) {
    head_ = (head_ + size_ - kRingBytes) % kRingBytes;
    size_ = kRingBytes;
  }
  end_ += bytes.size();
}

std::string ByteRing::copy_from(std::uint64_t offset) const {
  if (offset < base() || offset > end_) return {};
  std::size_t skip = static_cast<std::size_t>(offset - base());
  std::size_t n = size_ - skip;
  std::string out(n, '\0');
  std::size_t start = (head_ + skip) % kRingBytes;
  std::size_t first = std::min(n, kRingBytes - start);
  std::memcpy(out.data(), buf_.data() + start, first);
  std::memcpy(out.data() + first, buf_.data(), n - first);
  return out;
}

std::string pty_echo_line(std::string_view cwd_display, std::string_view command) {
  std::string cleaned;
  auto cps = qv::core::utf8_decode_lossy(command);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    if (c == '\t') {
      cleaned += '\t';
    } else if (c == '\n') {
      cleaned += "\r\n";
    } else if (c == '\r') {
      cleaned += "\r\n";
      if (i + 1 < cps.size() && cps[i + 1] == '\n') ++i;
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      continue;
    } else {
      qv::core::utf8_append(cleaned, c);
    }
  }
  return "\x1b[0m\x1b[2m" + std::string(cwd_display) + "\x1b[0m \x1b[1;32m>\x1b[0m \x1b[1m" + cleaned + "\x1b[0m\r\n";
}

void pty_push_transcript_line(PtyTerminalState& t, std::string text, std::string styled) {
  t.transcript.push_back(TranscriptLine{clip_task_line(std::move(text)), std::move(styled)});
  ++t.transcript_total;
  while (t.transcript.size() > kTranscriptLines) {
    if (t.keep_dropped) {
      const std::string& gone = t.transcript.front().text;
      if (t.dropped_lost == 0 && t.dropped_text.size() + gone.size() + 1 <= kDroppedTextBytes) {
        t.dropped_text += gone;
        t.dropped_text += '\n';
      } else {
        ++t.dropped_lost;
      }
    }
    t.transcript.pop_front();
    ++t.transcript_dropped;
  }
}

void pty_drain_scrollback(PtyTerminalState& t) {
  if (!t.screen || t.screen->scrollback().empty()) return;
  auto& sb = t.screen->scrollback();
  std::vector<TranscriptLine> finished;
  std::optional<TranscriptLine> pending;
  for (auto& row : sb) {
    bool continues = !row.empty() && (row.back().flags & kWrap);
    std::string plain = row_plain_text(row), styled = row_styled_text(row);
    if (!pending) {
      if (continues) {
        pending = TranscriptLine{std::move(plain), std::move(styled)};
      } else {
        finished.push_back({std::move(plain), std::move(styled)});
      }
      continue;
    }
    pending->text += plain;
    pending->styled += styled;
    std::size_t chars = 0;
    for (unsigned char b : pending->text) chars += (b & 0xC0) != 0x80;
    if (!(continues && chars < kLineCharCap)) {
      finished.push_back(std::move(*pending));
      pending.reset();
    }
  }
  if (pending) finished.push_back(std::move(*pending));
  t.screen->clear_scrollback();
  for (auto& l : finished) pty_push_transcript_line(t, std::move(l.text), std::move(l.styled));
}

bool looks_like_prompt(const PtyTerminalState& t, Steady::time_point now) {
  if (t.exited) return false;
  if (now - t.last_output_at < kPromptQuiet) return false;
  if (!t.screen) return false;
  const auto& row = t.screen->row(t.screen->cursor_row());
  std::string text = row_plain_text(row);
  auto count = qv::core::utf8_decode_lossy(text).size();
  if (static_cast<std::size_t>(t.screen->cursor_col()) + 1 < count) return false;
  std::string lower;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(lower);
  auto ends = [&](std::string_view s) {
    return lower.size() >= s.size() && std::string_view(lower).substr(lower.size() - s.size()) == s;
  };
  if (ends("password:") || ends("passphrase:")) return true;
  for (auto s : {"(y/n)", "[y/n]", "[y/n]:", "(yes/no"}) {
    if (lower.find(s) != std::string::npos) return true;
  }
  if (ends("[yn]")) return true;
  if (lower.empty()) return false;
  char last = lower.back();
  return std::string_view("#$%):>?]").find(last) != std::string_view::npos;
}

bool pty_waiting_input(PtySession& s) {
  std::lock_guard<std::mutex> lock(s.terminal_mu);
  return looks_like_prompt(s.terminal, s.clock->steady_now());
}

std::string_view pty_status_name(PtyStatus st) {
  switch (st) {
    case PtyStatus::Running: return "running";
    case PtyStatus::Exited: return "exited";
    case PtyStatus::Failed: return "failed";
  }
  return "failed";
}

std::pair<PtyStatus, std::optional<std::int32_t>> pty_exit_state(PtySession& s) {
  std::lock_guard<std::mutex> lock(s.terminal_mu);
  return {s.terminal.exited ? PtyStatus::Exited : PtyStatus::Running, s.terminal.exit_code};
}

namespace {

PtyLines lines_since_locked(PtyTerminalState& t, std::uint64_t since, std::uint64_t now_ms) {
  PtyLines out;
  for (std::size_t p = 0; p < t.transcript.size(); ++p) {
    std::uint64_t index = t.transcript_dropped + p;
    if (index >= since) out.lines.push_back(TaskLine{t.transcript[p].text, "pty", index, now_ms});
  }
  if (t.screen) {
    int last = -1;
    std::vector<std::string> rows;
    for (int r = 0; r < t.screen->rows(); ++r) {
      rows.push_back(row_plain_text(t.screen->row(r)));
      if (!std::string(trim_ws(rows.back())).empty()) last = r;
    }
    for (int r = 0; r <= last; ++r) {
      out.lines.push_back(TaskLine{rows[static_cast<std::size_t>(r)], "pty",
                                   t.transcript_total + static_cast<std::uint64_t>(r), now_ms});
      ++out.live;
    }
  }
  out.total = t.transcript_total;
  out.dropped = t.transcript_dropped;
  return out;
}

}  // namespace

PtyLines pty_lines_since(PtySession& s, std::uint64_t since, std::uint64_t now_ms) {
  std::lock_guard<std::mutex> lock(s.terminal_mu);
  return lines_since_locked(s.terminal, since, now_ms);
}

PtyRunOutput pty_take_run_output(PtySession& s, std::uint64_t now_ms) {
  PtyRunOutput out;
  std::lock_guard<std::mutex> lock(s.terminal_mu);
  auto& t = s.terminal;
  // Dropped lines and the transcript are read under one hold of the lock,
  // so no line falls between the two or is counted twice.
  auto lines = lines_since_locked(t, 0, now_ms);
  out.text = std::exchange(t.dropped_text, {});
  out.dropped = t.transcript_dropped > 0;
  out.lost = t.dropped_lost > 0 || (out.dropped && !t.keep_dropped);
  t.keep_dropped = false;
  for (const auto& l : lines.lines) {
    out.text += l.text;
    out.text += '\n';
  }
  out.total = lines.total;
  return out;
}

qv::core::Status pty_write_input(PtySession& s, std::string_view bytes) {
  std::lock_guard<std::mutex> lock(s.writer_mu);
  if (!s.writer) return qv::core::err("terminal has exited");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(s.writer.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{s.writer.get(), POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    if (n < 0) return qv::core::err("pty write failed: " + qv::core::os_error_text(errno));
    done += static_cast<std::size_t>(n);
  }
  return qv::core::ok_status();
}

namespace {

// The unbounded channel from the feed to the pump.
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> chunks;
  bool closed = false;
  bool receiver_gone = false;
};

void pty_terminal_feed(std::shared_ptr<PtySession> s, std::shared_ptr<Channel> ch, qv::core::UniqueFd reader) {
  std::vector<char> buf(16384);
  for (;;) {
    ssize_t n = ::read(reader.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string chunk(buf.data(), static_cast<std::size_t>(n));
    std::vector<std::string> write_back;
    {
      std::lock_guard<std::mutex> lock(s->terminal_mu);
      auto& t = s->terminal;
      t.bytes_fed += chunk.size();
      if (t.screen) {
        t.screen->feed(chunk);
        std::optional<std::string> title;
        for (auto& e : t.screen->take_events()) {
          if (e.kind == TermEventKind::Title) title = e.text;
          if (e.kind == TermEventKind::TitleReset) title = "";
          if (e.kind == TermEventKind::WriteBack) write_back.push_back(std::move(e.text));
        }
        if (title) t.screen_title = *title;
      }
      pty_drain_scrollback(t);
      t.ring.append(chunk);
      t.last_output_at = s->clock->steady_now();
      t.input_notified = false;
    }
    for (const auto& w : write_back) (void)pty_write_input(*s, w);
    {
      std::lock_guard<std::mutex> lock(ch->mu);
      if (ch->receiver_gone) break;
      ch->chunks.push_back(std::move(chunk));
    }
    ch->cv.notify_one();
  }
  s->reader_done = true;
  {
    std::lock_guard<std::mutex> lock(ch->mu);
    ch->closed = true;
  }
  ch->cv.notify_one();
}

void pty_output_pump(std::shared_ptr<PtySession> s, std::shared_ptr<Channel> ch, std::shared_ptr<qv::core::AppHost> app) {
  std::string buffer;
  std::uint64_t skipped = 0, seq = 0;
  auto interval = std::chrono::milliseconds(16);
  auto window_start = Steady::now();
  std::uint64_t window_bytes = 0;
  std::optional<Steady::time_point> pending_since;
  bool connected = true;
  while (connected) {
    std::optional<std::string> chunk;
    {
      std::unique_lock<std::mutex> lock(ch->mu);
      ch->cv.wait_for(lock, interval, [&] { return !ch->chunks.empty() || ch->closed; });
      if (!ch->chunks.empty()) {
        chunk = std::move(ch->chunks.front());
        ch->chunks.pop_front();
      } else if (ch->closed) {
        connected = false;
      }
    }
    auto now = Steady::now();
    if (chunk) {
      if (now - window_start >= std::chrono::seconds(1)) {
        interval = window_bytes + chunk->size() > 4194304 ? std::chrono::milliseconds(200) : std::chrono::milliseconds(16);
        window_start = now;
        window_bytes = 0;
      } else {
        window_bytes += chunk->size();
      }
      if (!pending_since) pending_since = now;
      buffer += *chunk;
      if (buffer.size() > kRingBytes) {
        std::size_t drop = buffer.size() - kRingBytes;
        buffer.erase(0, drop);
        skipped += drop;
      }
    }
    bool flush = false;
    if (pending_since && now - *pending_since >= interval) {
      flush = !buffer.empty();
    } else {
      flush = buffer.size() >= 8192 || (!connected && !buffer.empty());
    }
    if (!buffer.empty() && !flush) continue;
    if (flush) {
      seq += skipped + buffer.size();
      if (app) {
        json::object p;
        p["runId"] = s->run_id;
        p["seq"] = seq;
        p["data"] = qv::core::base64_encode(buffer);
        p["skipped"] = skipped;
        app->emit("pty-data", std::move(p));
      }
      buffer.clear();
      skipped = 0;
      pending_since.reset();
    }
    bool due = false;
    {
      std::lock_guard<std::mutex> lock(s->terminal_mu);
      if (!s->terminal.exited && !s->terminal.input_notified &&
          looks_like_prompt(s->terminal, s->clock->steady_now())) {
        s->terminal.input_notified = true;
        due = true;
      }
    }
    PtySessionMode mode;
    {
      std::lock_guard<std::mutex> lock(s->mode_mu);
      mode = s->mode;
    }
    if (due && mode != PtySessionMode::UserShell && app) {
      json::object p;
      p["runId"] = s->run_id;
      p["sessionId"] = s->session_id ? json::value(*s->session_id) : json::value(nullptr);
      std::lock_guard<std::mutex> lock(s->title_mu);
      p["title"] = s->title;
      app->emit("pty-waiting-input", std::move(p));
    }
  }
  std::lock_guard<std::mutex> lock(ch->mu);
  ch->receiver_gone = true;
}

void pty_exit_watcher(std::shared_ptr<PtySession> s, qv::core::ChildProcess child,
                      std::shared_ptr<qv::core::AppHost> app) {
  auto status = child.wait();
  std::optional<std::int32_t> code;
  if (status) code = status->signal ? 129 : status->code;
  auto ended = Steady::now();
  while (!s->reader_done && Steady::now() - ended < std::chrono::milliseconds(500)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::optional<std::string> reason;
  {
    std::lock_guard<std::mutex> lock(s->terminal_mu);
    auto& t = s->terminal;
    if (t.exited) return;
    pty_drain_scrollback(t);
    if (auto screen = std::move(t.screen)) {
      int last = -1;
      std::vector<std::pair<std::string, std::string>> rows;
      for (int r = 0; r < screen->rows(); ++r) {
        rows.emplace_back(row_plain_text(screen->row(r)), row_styled_text(screen->row(r)));
        if (!std::string(trim_ws(rows.back().first)).empty()) last = r;
      }
      for (int r = 0; r <= last; ++r) {
        pty_push_transcript_line(t, std::move(rows[static_cast<std::size_t>(r)].first),
                                 std::move(rows[static_cast<std::size_t>(r)].second));
      }
    }
    t.exited = true;
    t.exit_code = code;
    reason = t.stopped_reason;
  }
  {
    std::lock_guard<std::mutex> lock(s->master_mu);
    s->master.reset();
  }
  {
    std::lock_guard<std::mutex> lock(s->writer_mu);
    s->writer.reset();
  }
  {
    std::lock_guard<std::mutex> lock(s->killer_mu);
    s->killer.reset();
  }
  if (app) {
    json::object p;
    p["runId"] = s->run_id;
    p["exitCode"] = code ? json::value(*code) : json::value(nullptr);
    p["stoppedReason"] = reason ? json::value(*reason) : json::value(nullptr);
    app->emit("shell-task-exit", std::move(p));
  }
}

}  // namespace

qv::core::Result<std::shared_ptr<PtySession>> spawn_in_pty(std::shared_ptr<qv::core::AppHost> app,
                                                           PtySpawnRequest req, core::Clock& clock, PtyOpener& opener) {
  int cols = req.cols >= 21 ? req.cols : 20;
  int rows = req.rows >= 6 ? req.rows : 5;
  auto pair = opener.open(cols, rows);
  if (!pair) return qv::core::err(std::move(pair).error());
  qv::core::UniqueFd master = std::move(pair->master);
  qv::core::UniqueFd slave = std::move(pair->slave);

  // Everything that can fail is made before the child starts: a failure
  // after that would make the caller run the command a second time on pipes.
  qv::core::UniqueFd reader(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader) return qv::core::err("pty reader unavailable: " + qv::core::os_error_text(errno));
  qv::core::UniqueFd writer(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
  if (!writer) return qv::core::err("pty writer unavailable: " + qv::core::os_error_text(errno));

  qv::core::SpawnOptions o;
  o.program = req.program;
  o.args = req.args;
  o.cwd = std::filesystem::path(req.cwd);
  o.env = req.env;
  o.controlling_tty = slave.get();
  o.die_with_app = true;
  auto spawned = qv::core::spawn_process(o);
  slave.reset();
  if (!spawned) return qv::core::err("failed to start " + req.program + ": " + spawned.error());
  qv::core::ChildProcess child = std::move(spawned).value();

  auto s = std::make_shared<PtySession>();
  s->run_id = req.run_id;
  s->command = req.command;
  s->cwd_display = qv::core::display_path(req.cwd);
  if (req.mode != PtySessionMode::UserShell) s->echo_line = pty_echo_line(s->cwd_display, req.command);
  s->session_id = req.session_id;
  if (child.pid() > 0) s->pid = static_cast<std::uint32_t>(child.pid());
  s->title = req.title;
  s->started_at = clock.now_ms();
  s->clock = &clock;
  s->terminal.screen = std::make_unique<TermScreen>(cols, rows);
  s->terminal.last_output_at = clock.steady_now();
  s->terminal.cols = static_cast<std::uint16_t>(cols);
  s->terminal.rows = static_cast<std::uint16_t>(rows);
  s->master = std::move(master);
  s->writer = std::move(writer);
  s->killer = child.ref();
  s->mode = req.mode;
  s->terminal.keep_dropped = req.mode == PtySessionMode::Foreground;

  auto ch = std::make_shared<Channel>();
  if (!s->echo_line.empty()) {
    s->terminal.ring.append(s->echo_line);
    ch->chunks.push_back(s->echo_line);
  }
  qv::core::spawn_named_thread("pty-feed", [s, ch, r = std::move(reader)]() mutable {
    pty_terminal_feed(s, ch, std::move(r));
  }).detach();
  qv::core::spawn_named_thread("pty-pump", [s, ch, app] { pty_output_pump(s, ch, app); }).detach();
  auto shared_child = std::make_shared<qv::core::ChildProcess>(std::move(child));
  qv::core::spawn_named_thread("pty-exit", [s, shared_child, app]() mutable {
    pty_exit_watcher(s, std::move(*shared_child), app);
  }).detach();
  return s;
}

}  // namespace qv::shell
