#include "core/process_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/thread_name.h"
#include "core/utf8.h"

namespace qv::core {

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string)>& on_line) {
  std::size_t start = 0;
  for (;;) {
    auto lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      partial_.append(bytes.substr(start));
      return;
    }
    partial_.append(bytes.substr(start, lf - start));
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    on_line(utf8_sanitize(partial_));
    partial_.clear();
    start = lf + 1;
  }
}

void LineSplitter::finish(const std::function<void(std::string)>& on_line) {
  if (!partial_.empty()) on_line(utf8_sanitize(partial_));
  partial_.clear();
}

std::vector<std::string> split_output_lines(std::string_view text) {
  std::vector<std::string> out;
  LineSplitter s;
  auto push = [&](std::string l) { out.push_back(std::move(l)); };
  s.feed(text, push);
  s.finish(push);
  return out;
}

namespace {

std::uintptr_t page_size() {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

// The one released capture buffer kept for the next large capture. Fresh
// memory is faulted in and zeroed page by page, which costs more than the
// copying itself; a reused buffer is already in place. Its pages are handed
// back lazily (MADV_FREE): the kernel still takes them when memory runs
// short, and until then a reuse costs nothing.
class SpareCaptureBuffer {
 public:
  static SpareCaptureBuffer& instance() {
    static SpareCaptureBuffer* b = new SpareCaptureBuffer();
    return *b;
  }
  std::string take(std::size_t cap) {
    std::lock_guard<std::mutex> lock(mu_);
    if (spare_.capacity() < cap) return {};
    return std::exchange(spare_, std::string());
  }
  void give(std::string text) {
    if (text.capacity() < kMinCapacity) return;
    text.clear();
    auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    auto from = (begin + page_size()) & ~(page_size() - 1);  // the page holding the terminator stays
    auto end = (begin + text.capacity()) & ~(page_size() - 1);
    if (end > from) (void)::madvise(reinterpret_cast<void*>(from), end - from, MADV_FREE);
    std::lock_guard<std::mutex> lock(mu_);
    if (text.capacity() > spare_.capacity()) spare_.swap(text);
  }

 private:
  static constexpr std::size_t kMinCapacity = 4u << 20;
  std::mutex mu_;
  std::string spare_;
};

// Outputs up to this size are kept in an ordinary growing string.
constexpr std::size_t kSmallCapture = 64u << 10;
// A capture's text up to this size is handed out as a copy of its own.
constexpr std::size_t kCopyOutMax = 1u << 20;

// Where the kept bytes of one pipe go. A small output grows an ordinary
// string; past kSmallCapture the whole cap is reserved at once (the spare
// buffer when there is one): untouched pages cost nothing, and a growing
// string would copy and fault in its content at every doubling.
class CaptureBuffer {
 public:
  explicit CaptureBuffer(std::size_t cap) : cap_(cap) {}

  std::size_t size() const { return text_.size(); }
  std::size_t room() const { return cap_ - text_.size(); }
  // Lets the buffer hold up to `cap` bytes from now on.
  void raise_cap(std::size_t cap) {
    if (cap <= cap_) return;
    cap_ = cap;
    if (large_) text_.reserve(cap_);
  }
  void append(std::string_view bytes) { text_.append(bytes); }
  std::string& text() { return text_; }

  // Gives back the pages faulted in ahead of the text but never written,
  // for a text that leaves with its buffer.
  void trim() {
    if (!large_ || prefaulted_ <= text_.size()) return;
    auto base = reinterpret_cast<std::uintptr_t>(text_.data());
    auto from = (base + text_.size() + 1 + page_size() - 1) & ~(page_size() - 1);  // past the terminator
    // Only whole pages of this buffer: a page shared with other memory
    // must keep its content.
    auto end = std::min((base + prefaulted_ + page_size() - 1), base + text_.capacity()) & ~(page_size() - 1);
    if (end > from) (void)::madvise(reinterpret_cast<void*>(from), end - from, MADV_FREE);
    prefaulted_ = text_.size();
  }

  // Makes room for the next `more` bytes. A large capture's pages are
  // faulted in ahead of the copies, in batches that grow with it: one call
  // per batch costs far less than a fault per page.
  void prepare(std::size_t more) {
    std::size_t upto = std::min(text_.size() + more, cap_);
    if (upto <= kSmallCapture) return;
    if (!large_) become_large();
    if (!prefault_ || upto <= prefaulted_) return;
    constexpr std::size_t kMinBatch = 256u << 10, kMaxBatch = 4u << 20;
    std::size_t to = std::min(cap_, std::max(upto, prefaulted_ + std::clamp(prefaulted_, kMinBatch, kMaxBatch)));
    auto base = reinterpret_cast<std::uintptr_t>(text_.data());
    auto from = (base + prefaulted_) & ~(page_size() - 1);
    auto end = (base + to + page_size() - 1) & ~(page_size() - 1);
    if (::madvise(reinterpret_cast<void*>(from), end - from, MADV_POPULATE_WRITE) != 0) prefault_ = false;
    prefaulted_ = to;
  }

 private:
  void become_large() {
    large_ = true;
    std::string big = SpareCaptureBuffer::instance().take(cap_);
    bool fresh = big.capacity() < cap_;
    big.reserve(cap_);
    big.append(text_);
    text_.swap(big);
    prefaulted_ = text_.size();
    if (fresh) {
      // A fresh buffer takes far fewer faults as huge pages. The hint covers
      // the pages the buffer touches and nothing of other mappings.
      auto base = reinterpret_cast<std::uintptr_t>(text_.data());
      auto start = base & ~(page_size() - 1);
      auto end = (base + cap_ + page_size() - 1) & ~(page_size() - 1);
      (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
  }

  std::size_t cap_;
  std::string text_;
  bool large_ = false;
  std::size_t prefaulted_ = 0;
  bool prefault_ = true;
};

// Validates a stream of bytes handed over in pieces, a character split
// between pieces included.
class Utf8StreamCheck {
 public:
  // `valid`: the piece is known to be valid UTF-8 on its own.
  void feed(std::string_view p, bool valid) {
    if (!ok_) return;
    if (held_ > 0) {
      std::size_t need = utf8_sequence_length(hold_[0]);
      while (held_ < need && !p.empty()) {
        hold_[held_++] = p.front();
        p.remove_prefix(1);
      }
      if (held_ < need) return;
      if (utf8_valid_prefix(std::string_view(hold_, held_)) != held_) {
        ok_ = false;
        return;
      }
      held_ = 0;
      valid = false;  // the piece was judged with the bytes now taken
    }
    if (valid) return;
    std::size_t v = utf8_valid_prefix(p);
    if (v == p.size()) return;
    std::size_t tail = utf8_incomplete_tail(p);
    if (tail == 0 || v != p.size() - tail) {
      ok_ = false;
      return;
    }
    std::memcpy(hold_, p.data() + v, tail);
    held_ = tail;
  }
  bool clean() const { return ok_ && held_ == 0; }

 private:
  char hold_[4];
  std::size_t held_ = 0;
  bool ok_ = true;
};

// Closes the files of large spills let go of, one after another, on a
// thread started on first use and kept for the life of the process.
class SpillCloser {
 public:
  // None when no thread could be started.
  static SpillCloser* instance() {
    static SpillCloser* closer = []() -> SpillCloser* {
      auto* c = new SpillCloser();
      try {
        spawn_named_thread("capture-release", [c] { c->run(); }).detach();
      } catch (const std::system_error&) {
        delete c;
        return nullptr;
      }
      return c;
    }();
    return closer;
  }

  void close_later(UniqueFd fd) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      fds_.push_back(std::move(fd));
    }
    queued_.notify_one();
  }

 private:
  void run() {
    std::vector<UniqueFd> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        queued_.wait(lock, [&] { return !fds_.empty(); });
        batch.swap(fds_);
      }
      batch.clear();  // closes them
    }
  }

  std::mutex mu_;
  std::condition_variable queued_;
  std::vector<UniqueFd> fds_;
};

// Smaller spills are closed in place.
constexpr std::uint64_t kCloseLaterBytes = 4u << 20;

// An anonymous file for a spill: in memory where the system offers that,
// else an unnamed file in the temporary folder.
UniqueFd open_spill_file() {
  UniqueFd fd(::memfd_create("quorvik-capture", MFD_CLOEXEC));
  if (fd) return fd;
  const char* tmp = std::getenv("TMPDIR");
  fd.reset(::open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  return fd;
}

// Writes `bytes` into a spill file at `at`; the count written, short of
// the whole when a write fails.
std::size_t write_spill_at(int fd, std::string_view bytes, std::uint64_t at) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Writes a spill on a thread of its own while the reader goes on draining
// the pipe: filling fresh pages of the file (each allocated, cleared and
// charged by the kernel) costs about as much as reading the pipe itself. The
// bytes stay in the reader's buffers until written: a buffer the reader is
// done with is queued behind the writes from it and comes back after them.
// Once a write fails the rest is dropped.
class SpillWriter {
 public:
  // Starts the thread; throws std::system_error when it cannot.
  explicit SpillWriter(int fd) : fd_(fd) {
    thread_ = spawn_named_thread("capture-spill", [this] { run(); });
  }
  ~SpillWriter() { (void)finish(); }
  SpillWriter(const SpillWriter&) = delete;
  SpillWriter& operator=(const SpillWriter&) = delete;

  // The next buffer to read into: one given back, else a new one while
  // fewer than kBuffers exist, else the first to come back.
  std::unique_ptr<char[]> take_buffer() {
    std::unique_lock<std::mutex> lock(mu_);
    if (free_.empty() && made_ < kBuffers) {
      ++made_;
      lock.unlock();
      return std::make_unique_for_overwrite<char[]>(kPipeBulkReadBytes);
    }
    returned_.wait(lock, [&] { return !free_.empty(); });
    auto b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  // Queues `bytes` for the end of the file; they must stay in place until
  // the buffer holding them has come back.
  void write(std::string_view bytes) { push({bytes, nullptr}); }
  // Hands a buffer back behind the writes queued from it.
  void give_back(std::unique_ptr<char[]> buffer) { push({{}, std::move(buffer)}); }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  // Waits for every queued write and ends the thread; the bytes written.
  std::uint64_t finish() {
    if (thread_.joinable()) {
      push({{}, nullptr, true});
      thread_.join();
    }
    return written_;
  }

 private:
  static constexpr int kBuffers = 4;
  struct Job {
    std::string_view bytes;
    std::unique_ptr<char[]> buffer;
    bool last = false;
  };

  void push(Job job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back(std::move(job));
    }
    queued_.notify_one();
  }

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mu_);
        queued_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (job.last) return;
      if (!job.bytes.empty() && !failed()) {
        std::size_t n = write_spill_at(fd_, job.bytes, written_);
        written_ += n;
        if (n < job.bytes.size()) failed_.store(true, std::memory_order_relaxed);
      }
      if (job.buffer) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          free_.push_back(std::move(job.buffer));
        }
        returned_.notify_one();
      }
    }
  }

  int fd_;
  std::mutex mu_;
  std::condition_variable queued_, returned_;
  std::deque<Job> jobs_;
  std::vector<std::unique_ptr<char[]>> free_;
  int made_ = 1;  // the reader's own buffer counts
  std::atomic<bool> failed_{false};
  std::uint64_t written_ = 0;  // the writer thread's until it is joined
  std::thread thread_;
};

// Where the kept bytes of one pipe go: memory up to `spill_after` bytes
// (moved on to the next character start, at most 3 bytes further), a spill
// file past it. Bytes bound for the spill are collected while they stay
// contiguous in the read buffer and written with one call per read, by a
// SpillWriter where a thread can be had, else in place. The keeper owns the
// buffer the pipe is read into, since a spill written behind the reader
// still needs the bytes of the last reads.
class Keeper {
 public:
  Keeper(std::size_t cap, std::size_t spill_after)
      : cap_(cap),
        spill_after_(spill_after),
        mem_(spill_after < cap ? std::min(cap, spill_after + 4) : cap),
        buffer_(std::make_unique_for_overwrite<char[]>(kPipeBulkReadBytes)) {}

  std::uint64_t size() const { return mem_.size() + spilled_ + pending_.size(); }
  std::size_t room() const { return lost() ? 0 : static_cast<std::size_t>(cap_ - size()); }
  std::size_t mem_size() const { return mem_.size(); }
  CaptureBuffer& mem() { return mem_; }
  bool lost() const { return lost_ || (writer_ && writer_->failed()); }
  // Where the next read goes: kPipeBulkReadBytes.
  char* buffer() { return buffer_.get(); }

  void prepare(std::size_t more) {
    if (!spill_) mem_.prepare(more);
  }

  // `bytes` fits the room; `valid`: known to be valid UTF-8 on its own.
  void append(std::string_view bytes, bool valid) {
    if (!spill_ && !spill_failed_) {
      std::size_t limit = mem_.size() < spill_after_ ? spill_after_ - mem_.size() : 0;
      if (bytes.size() <= limit) {
        mem_.append(bytes);
        return;
      }
      std::size_t at = limit;
      while (at < bytes.size() && at < limit + 3 && is_continuation(bytes[at])) ++at;
      if (at >= bytes.size()) {
        mem_.append(bytes);
        return;
      }
      mem_.append(bytes.substr(0, at));
      bytes.remove_prefix(at);
      valid = false;
      UniqueFd fd = open_spill_file();
      if (!fd) {
        // No spill to be had: the capture stays in memory, as large as the cap.
        spill_failed_ = true;
        mem_.raise_cap(cap_);
      } else {
        spill_ = std::make_shared<CaptureSpill>();
        spill_->fd = std::move(fd);
        try {
          writer_ = std::make_unique<SpillWriter>(spill_->fd.get());
        } catch (const std::system_error&) {
          // No thread to be had: the reader writes the spill itself.
        }
      }
    }
    if (spill_failed_) {
      mem_.prepare(bytes.size());
      mem_.append(bytes);
      return;
    }
    check_.feed(bytes, valid);
    if (!pending_.empty() && pending_.data() + pending_.size() != bytes.data()) flush();
    pending_ = pending_.empty() ? bytes : std::string_view(pending_.data(), pending_.size() + bytes.size());
  }

  // Hands on what is collected for the spill. A spill that cannot be
  // written (no memory or space left) ends the keeping: what it could not
  // take counts as dropped.
  void flush() {
    if (writer_) {
      if (!pending_.empty() && !writer_->failed()) {
        writer_->write(pending_);
        spilled_ += pending_.size();
        buffer_queued_ = true;
      }
      pending_ = {};
      return;
    }
    if (!pending_.empty() && !lost_) {
      std::size_t n = write_spill_at(spill_->fd.get(), pending_, spilled_);
      spilled_ += n;
      if (n < pending_.size()) lost_ = true;
    }
    pending_ = {};
  }

  // Called once the bytes of a read have all been taken: while a writer
  // still has to write some of them, the next read goes elsewhere.
  void end_read() {
    flush();
    if (!buffer_queued_) return;
    buffer_queued_ = false;
    writer_->give_back(std::move(buffer_));
    buffer_ = writer_->take_buffer();
  }

  std::shared_ptr<const CaptureSpill> finish() {
    flush();
    if (writer_) {
      // What was handed on, less what a failed write dropped.
      spilled_ = writer_->finish();
      lost_ = lost_ || writer_->failed();
      writer_.reset();
    }
    if (!spill_) return nullptr;
    spill_->size = spilled_;
    spill_->clean = check_.clean() && !lost_;
    return spill_;
  }

 private:
  static bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

  std::uint64_t cap_;
  std::size_t spill_after_;
  CaptureBuffer mem_;
  std::shared_ptr<CaptureSpill> spill_;
  bool spill_failed_ = false;
  bool lost_ = false;
  // Bytes handed to the spill: written, or queued for the writer.
  std::uint64_t spilled_ = 0;
  std::string_view pending_;
  Utf8StreamCheck check_;
  std::unique_ptr<char[]> buffer_;
  // The writer has writes queued from `buffer_`.
  bool buffer_queued_ = false;
  // Declared after the buffer: its thread still writes from the buffers
  // queued when the keeper goes, and is joined first.
  std::unique_ptr<SpillWriter> writer_;
};

constexpr std::size_t kSpillChunk = 1u << 20;

// Hands the spill's bytes on in chunks, decoded unless they are clean.
bool for_each_spill_piece(const CaptureSpill& spill, const std::function<void(std::string_view)>& piece) {
  auto buf = std::make_unique_for_overwrite<char[]>(kSpillChunk);
  Utf8ChunkDecoder decoder;
  std::uint64_t off = 0;
  while (off < spill.size) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kSpillChunk, spill.size - off));
    ssize_t n = ::pread(spill.fd.get(), buf.get(), want, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::uint64_t>(n);
    std::string_view got(buf.get(), static_cast<std::size_t>(n));
    if (spill.clean) {
      piece(got);
    } else {
      auto text = decoder.feed(got);
      if (!text.empty()) piece(text);
    }
  }
  if (!spill.clean) {
    auto rest = decoder.finish();
    if (!rest.empty()) piece(rest);
  }
  return true;
}

}  // namespace

CaptureSpill::~CaptureSpill() {
  if (!fd || size < kCloseLaterBytes) return;
  if (SpillCloser* closer = SpillCloser::instance()) closer->close_later(std::move(fd));
}

void recycle_capture_text(std::string text) { SpareCaptureBuffer::instance().give(std::move(text)); }

PipeCapture read_pipe(int fd, std::size_t cap, const std::function<void(std::string)>& sink, int stop_fd,
                      std::size_t spill_after) {
  PipeCapture r;
  // A pipe found full is grown once, giving a fast writer room to run ahead
  // between the reader's wake-ups; quiet children keep the default size, so
  // the user's pipe quota is spent only on heavy output. A pipe that cannot
  // grow (the quota is used up) keeps its size.
  int pipe_size = ::fcntl(fd, F_GETPIPE_SZ);
  bool may_grow = pipe_size > 0 && static_cast<std::size_t>(pipe_size) < kPipeBufferBytes;
  Keeper kept(cap, spill_after);
  // Kept bytes in memory before this offset are known to be valid UTF-8
  // ending on a character boundary, so the final check does not scan them
  // again.
  std::size_t kept_checked = 0;
  Utf8ChunkDecoder decoder;
  // One read takes what a full pipe holds, but the bytes are handed on in
  // pieces of kPipeReadSize, exactly as reads of that size would have
  // delivered them from a full pipe: the sink, the cap and the decoding see
  // the same pieces, with far fewer system calls and wake-ups.
  auto take = [&](std::string_view piece) {
    std::size_t room = kept.room();
    bool whole = piece.size() <= room;
    if (!whole) r.truncated = true;
    bool valid = (sink || spill_after != kNoSpill) && utf8_valid_prefix(piece) == piece.size();
    std::size_t before = kept.mem_size();
    std::string_view keep = piece.substr(0, std::min(room, piece.size()));
    if (!keep.empty()) kept.append(keep, valid && whole);
    if (valid && whole && kept_checked == before && kept.mem_size() - before == piece.size()) {
      kept_checked = kept.mem_size();
    }
    if (!sink) return;
    if (!decoder.holding() && valid) {
      sink(std::string(piece));
      return;
    }
    auto text = decoder.feed(piece);
    if (!text.empty()) sink(std::move(text));
  };
  bool stopping = false;
  // After a stop only what the pipe already held is read, so a writer that
  // keeps going cannot hold the reader.
  std::size_t after_stop = 0;
  auto begin_stop = [&] {
    stopping = true;
    int held = 0;
    after_stop = ::ioctl(fd, FIONREAD, &held) == 0 && held > 0 ? static_cast<std::size_t>(held) : 0;
  };
  if (stop_fd >= 0) {
    // Non-blocking reads, with a poll only when the pipe is empty: one
    // system call per read while output flows.
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  }
  for (;;) {
    std::size_t want = stopping ? std::min(after_stop, kPipeBulkReadBytes) : kPipeBulkReadBytes;
    if (stopping && want == 0) break;
    ssize_t n = ::read(fd, kept.buffer(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && stop_fd >= 0) {
      if (stopping) break;
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      int rc = ::poll(p, 2, -1);
      if (rc < 0 && errno != EINTR) break;
      if (rc > 0 && (p[1].revents & POLLIN)) begin_stop();
      continue;
    }
    if (n <= 0) break;
    if (may_grow && n >= pipe_size) {
      may_grow = false;
      (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kPipeBufferBytes));
    }
    if (stopping) {
      after_stop -= static_cast<std::size_t>(n);
    } else if (stop_fd >= 0) {
      // A writer faster than the reader never lets the pipe run empty, so
      // the stop is also looked at between reads.
      pollfd p{stop_fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) begin_stop();
    }
    std::string_view got(kept.buffer(), static_cast<std::size_t>(n));
    kept.prepare(got.size());
    for (std::size_t off = 0; off < got.size(); off += kPipeReadSize) take(got.substr(off, kPipeReadSize));
    kept.end_read();
  }
  if (sink) {
    auto rest = decoder.finish();
    if (!rest.empty()) sink(std::move(rest));
  }
  r.spill = kept.finish();
  if (kept.lost()) r.truncated = true;
  r.kept = kept.size();
  std::string& text = kept.mem().text();
  std::size_t valid = kept_checked + utf8_valid_prefix(std::string_view(text).substr(kept_checked));
  if (valid == text.size() && (text.size() > kCopyOutMax || text.capacity() <= 2 * text.size() + 4096)) {
    kept.mem().trim();
    r.text = std::move(text);
    return r;
  }
  // A small result is copied out and leaves the big buffer for the next
  // capture; a large one keeps it (its caller may recycle it).
  r.text.reserve(text.size() + (valid == text.size() ? 0 : 16));
  r.text.append(text, 0, valid);
  utf8_append_sanitized(r.text, std::string_view(text).substr(valid));
  recycle_capture_text(std::move(text));
  return r;
}

std::uint64_t capture_text_size(const PipeCapture& capture) {
  std::uint64_t size = capture.text.size();
  if (!capture.spill) return size;
  if (capture.spill->clean) return size + capture.spill->size;
  std::uint64_t decoded = 0;
  (void)for_each_spill_piece(*capture.spill, [&](std::string_view p) { decoded += p.size(); });
  return size + decoded;
}

bool for_each_capture_piece(const PipeCapture& capture, const std::function<void(std::string_view)>& piece) {
  if (!capture.text.empty()) piece(capture.text);
  return !capture.spill || for_each_spill_piece(*capture.spill, piece);
}

bool write_capture(int fd, const PipeCapture& capture) {
  if (!write_all_fd(fd, capture.text)) return false;
  if (!capture.spill || capture.spill->size == 0) return true;
  const CaptureSpill& spill = *capture.spill;
  if (spill.clean) {
    // Copied on inside the kernel; a target that takes no such copy gets
    // the bytes through memory below.
    off_t off = 0;
    while (static_cast<std::uint64_t>(off) < spill.size) {
      auto left = static_cast<std::size_t>(std::min<std::uint64_t>(spill.size - static_cast<std::uint64_t>(off), 1u << 30));
      ssize_t n = ::sendfile(fd, spill.fd.get(), &off, left);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) continue;
      if (off == 0 && n < 0 && (errno == EINVAL || errno == ENOSYS)) break;
      return false;
    }
    if (off != 0) return true;
  }
  bool ok = true;
  bool read_ok = for_each_spill_piece(spill, [&](std::string_view p) { ok = ok && write_all_fd(fd, p); });
  return ok && read_ok;
}

std::string capture_tail_text(const PipeCapture& capture, std::size_t bytes) {
  if (!capture.spill) return capture.text;
  const CaptureSpill& spill = *capture.spill;
  std::string out;
  std::uint64_t window = static_cast<std::uint64_t>(bytes) + 4;
  if (spill.size < window) {
    // The spill alone is too short: the end of the text joins it.
    out = capture.text.substr(capture.text.size() - std::min<std::size_t>(capture.text.size(), bytes + 3));
    std::size_t lead = 0;
    while (lead < out.size() && (static_cast<unsigned char>(out[lead]) & 0xC0) == 0x80) ++lead;
    out.erase(0, lead);
    (void)for_each_spill_piece(spill, [&](std::string_view p) { out.append(p); });
    return out;
  }
  std::string raw(static_cast<std::size_t>(window), '\0');
  auto from = static_cast<off_t>(spill.size - window);
  std::size_t got = 0;
  while (got < raw.size()) {
    ssize_t n = ::pread(spill.fd.get(), raw.data() + got, raw.size() - got, from + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  raw.resize(got);
  std::size_t lead = 0;
  while (lead < 3 && lead < raw.size() && (static_cast<unsigned char>(raw[lead]) & 0xC0) == 0x80) ++lead;
  Utf8ChunkDecoder decoder;
  out = decoder.feed(std::string_view(raw).substr(lead));
  out += decoder.finish();
  return out;
}

}  // namespace qv::core
