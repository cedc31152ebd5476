// The pipe reader against independent references: validity and replacement
// from url_idna's decoder, pieces and caps through real pipes.
#include "core/process_reader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/url_idna.h"

namespace qv::core {
namespace {

// The longest prefix that survives replacement unchanged, i.e. is valid.
std::size_t reference_valid_prefix(std::string_view s) {
  std::size_t best = 0;
  for (std::size_t k = 0; k <= s.size(); ++k) {
    if (utf8_sanitize(s.substr(0, k)) == s.substr(0, k)) best = k;
  }
  return best;
}

// Writes `bytes` into a new pipe from a thread and reads it back.
PipeCapture through_pipe(const std::string& bytes, std::size_t cap, std::vector<std::string>* chunks = nullptr,
                         std::size_t spill_after = kNoSpill) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([w = fds[1], &bytes] {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(w, bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(w);
  });
  std::function<void(std::string)> sink;
  if (chunks) sink = [chunks](std::string s) { chunks->push_back(std::move(s)); };
  auto r = read_pipe(fds[0], cap, sink, -1, spill_after);
  writer.join();
  ::close(fds[0]);
  return r;
}

struct PrefixCase {
  const char* name;
  std::string bytes;
  std::size_t valid;
};

class ValidPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(ValidPrefix, StopsAtTheFirstIllFormedByte) {
  EXPECT_EQ(utf8_valid_prefix(GetParam().bytes), GetParam().valid);
  EXPECT_EQ(reference_valid_prefix(GetParam().bytes), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValidPrefix,
    ::testing::Values(PrefixCase{"empty", "", 0}, PrefixCase{"ascii_block", std::string(64, 'a'), 64},
                      // Non-ASCII at the last byte of a 32-byte block and right after it.
                      PrefixCase{"bad_at_31", std::string(31, 'a') + "\xFF" + std::string(40, 'b'), 31},
                      PrefixCase{"bad_at_32", std::string(32, 'a') + "\xFF" + std::string(40, 'b'), 32},
                      PrefixCase{"char_across_block", std::string(31, 'a') + "\xE2\x82\xAC" + std::string(40, 'b'), 74},
                      PrefixCase{"cut_char_at_end", std::string(40, 'a') + "\xF0\x9F\x98", 40},
                      PrefixCase{"surrogate", "ab\xED\xA0\x80", 2}, PrefixCase{"overlong", "ab\xE0\x80\x80", 2},
                      PrefixCase{"above_max", "ab\xF4\x90\x80\x80", 2}, PrefixCase{"lone_continuation", "ab\x80", 2},
                      PrefixCase{"c0_lead", "\xC0\xAF", 0}, PrefixCase{"max_scalar", "\xF4\x8F\xBF\xBF", 4}),
    [](const ::testing::TestParamInfo<PrefixCase>& i) { return std::string(i.param.name); });

// Random strings over the bytes where UTF-8 rules have edges: validity,
// the decoded capture and the chunked decoding all agree with the
// reference decoder, whatever the split into reads.
TEST(PipeReader, AgreesWithTheReferenceDecoderOnRandomBytes) {
  const unsigned char alphabet[] = {'a',  '\n', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                    0xDF, 0xE0, 0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(20261216);
  for (int round = 0; round < 1500; ++round) {
    std::string s;
    std::size_t len = rng() % 48;
    for (std::size_t i = 0; i < len; ++i) s += static_cast<char>(alphabet[rng() % sizeof alphabet]);
    ASSERT_EQ(utf8_valid_prefix(s), reference_valid_prefix(s)) << ::testing::PrintToString(s);
    ASSERT_EQ(through_pipe(s, 1u << 20).text, utf8_sanitize(s)) << ::testing::PrintToString(s);
    Utf8ChunkDecoder d;
    std::string joined;
    for (std::size_t off = 0; off < s.size();) {
      std::size_t n = std::min<std::size_t>(1 + rng() % 6, s.size() - off);
      joined += d.feed(std::string_view(s).substr(off, n));
      off += n;
    }
    joined += d.finish();
    ASSERT_EQ(joined, utf8_sanitize(s)) << ::testing::PrintToString(s);
  }
}

// A text of `n` bytes with four-byte characters placed across the
// boundaries of the 8 KiB pieces and of larger reads.
std::string multibyte_text(std::size_t n) {
  std::string s;
  s.reserve(n + 4);
  while (s.size() < n) {
    std::size_t next_piece = (s.size() / 8192 + 1) * 8192;
    if (next_piece - s.size() == 2) {
      s += "\xF0\x9F\x98\x80";
    } else {
      s += static_cast<char>('a' + s.size() % 26);
    }
  }
  return s;
}

TEST(PipeReader, LargeOutputArrivesInWholeCharacterPiecesOfAtMost8KiB) {
  std::string input = multibyte_text(3u << 20);
  std::vector<std::string> chunks;
  auto r = through_pipe(input, 64u << 20, &chunks);
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.kept, input.size());
  EXPECT_TRUE(r.text == input);
  std::string joined;
  for (const auto& c : chunks) {
    // A held-back character makes the next piece up to 3 bytes longer.
    ASSERT_LE(c.size(), kPipeReadSize + 3);
    ASSERT_EQ(utf8_valid_prefix(c), c.size());
    joined += c;
  }
  EXPECT_TRUE(joined == input);
}

TEST(PipeReader, CapCutsALargeCaptureAndReplacesTheCutCharacter) {
  std::string input = std::string((2u << 20) - 2, 'x') + "\xF0\x9F\x98\x80" + std::string(1u << 20, 'y');
  std::size_t seen = 0;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([w = fds[1], &input] {
    for (std::size_t off = 0; off < input.size();) {
      ssize_t n = ::write(w, input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(w);
  });
  auto r = read_pipe(fds[0], 2u << 20, [&](std::string s) { seen += s.size(); });
  writer.join();
  ::close(fds[0]);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.kept, 2u << 20);
  EXPECT_TRUE(r.text == std::string((2u << 20) - 2, 'x') + "\xEF\xBF\xBD");
  EXPECT_EQ(seen, input.size());
}

TEST(PipeReader, ALargeCaptureReusesARecycledBuffer) {
  std::string big;
  big.reserve(8u << 20);
  big.assign(1000, 'z');
  const char* storage = big.data();
  recycle_capture_text(std::move(big));
  // A small capture leaves the spare buffer alone...
  auto small = through_pipe(std::string(100, 's'), 8u << 20);
  EXPECT_EQ(small.text, std::string(100, 's'));
  EXPECT_NE(small.text.data(), storage);
  // ...which the next large one takes, with none of its old content.
  std::string input(3u << 20, 'q');
  auto large = through_pipe(input, 8u << 20);
  EXPECT_EQ(large.text.data(), storage);
  EXPECT_TRUE(large.text == input);
  // A buffer smaller than the cap is not used.
  recycle_capture_text(std::move(large.text));
  auto larger_cap = through_pipe(input, 16u << 20);
  EXPECT_NE(larger_cap.text.data(), storage);
  EXPECT_TRUE(larger_cap.text == input);
}

// A heavy writer gets a bigger pipe; a quiet one keeps the default.
TEST(PipeReader, GrowsOnlyAPipeItFindsFull) {
  {
    int probe[2];
    ASSERT_EQ(::pipe(probe), 0);
    bool can_grow = ::fcntl(probe[0], F_SETPIPE_SZ, static_cast<int>(kPipeBufferBytes)) >= 0;
    ::close(probe[0]);
    ::close(probe[1]);
    if (!can_grow) GTEST_SKIP() << "pipes cannot grow here (pipe-max-size or the user's pipe quota)";
  }
  for (std::size_t bytes : {std::size_t{100}, std::size_t{4u << 20}}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int initial = ::fcntl(fds[0], F_GETPIPE_SZ);
    ASSERT_GT(initial, 0);
    std::thread writer([w = fds[1], bytes] {
      std::string block(bytes, 'p');
      for (std::size_t off = 0; off < block.size();) {
        ssize_t n = ::write(w, block.data() + off, block.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(w);
    });
    auto r = read_pipe(fds[0], 8u << 20, nullptr);
    writer.join();
    EXPECT_EQ(r.kept, bytes);
    int now = ::fcntl(fds[0], F_GETPIPE_SZ);
    ::close(fds[0]);
    if (bytes == 100) {
      EXPECT_EQ(now, initial);
    } else {
      EXPECT_EQ(now, static_cast<int>(kPipeBufferBytes));
    }
  }
}

// A writer that never stops cannot hold a reader that was told to stop.
TEST(PipeReader, StopEndsTheReadWhileTheWriterGoesOn) {
  struct IgnorePipeSignal {
    void (*saved)(int) = ::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipeSignal() { ::signal(SIGPIPE, saved); }
  } ignore;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int stop = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(stop, 0);
  std::atomic<bool> done{false};
  std::atomic<std::size_t> written{0};
  std::thread writer([&, w = fds[1]] {
    std::string block(4096, 'w');
    while (!done) {
      ssize_t n = ::write(w, block.data(), block.size());
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(w);
  });
  std::size_t seen = 0;
  std::thread stopper([&] {
    while (written < (4u << 20)) std::this_thread::yield();
    std::uint64_t one = 1;
    (void)!::write(stop, &one, sizeof one);
  });
  auto r = read_pipe(fds[0], 1u << 20, [&](std::string s) { seen += s.size(); }, stop);
  stopper.join();
  done = true;
  ::close(fds[0]);  // a blocked writer gets EPIPE
  writer.join();
  ::close(stop);
  EXPECT_TRUE(r.truncated);
  EXPECT_TRUE(r.text == std::string(1u << 20, 'w'));
  EXPECT_GE(seen, 1u << 20);
}

// What a spilled capture gives back through each way of reading it.
struct ReadBack {
  std::string pieces;  // for_each_capture_piece, joined
  std::string written; // write_capture into a file
  std::uint64_t size;  // capture_text_size
};

ReadBack read_back(const PipeCapture& c) {
  ReadBack b;
  EXPECT_TRUE(for_each_capture_piece(c, [&](std::string_view p) { b.pieces.append(p); }));
  b.size = capture_text_size(c);
  char path[] = "/tmp/qv-capture-XXXXXX";
  int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  ::unlink(path);
  EXPECT_TRUE(write_capture(fd, c));
  off_t end = ::lseek(fd, 0, SEEK_END);
  b.written.resize(static_cast<std::size_t>(end));
  EXPECT_EQ(::pread(fd, b.written.data(), b.written.size(), 0), end);
  ::close(fd);
  return b;
}

// Wherever the spill begins (inside a character, inside an ill-formed run,
// among stray continuation bytes) and whatever the cap, the capture reads
// back as the same text a capture kept whole in memory gives.
TEST(PipeReader, ASpilledCaptureReadsBackAsTheWholeText) {
  const unsigned char alphabet[] = {'a', '\n', 0x80, 0x9F, 0xA0, 0xBF, 0xC2, 0xE0, 0xE2, 0xED, 0xF0, 0xF4, 0xFF};
  std::mt19937 rng(1216);
  for (int round = 0; round < 600; ++round) {
    std::string s;
    std::size_t len = 1 + rng() % 64;
    for (std::size_t i = 0; i < len; ++i) {
      // Whole characters as well as loose bytes.
      if (rng() % 4 == 0) {
        s += "\xF0\x9F\x98\x80";
      } else {
        s += static_cast<char>(alphabet[rng() % sizeof alphabet]);
      }
    }
    std::size_t spill_after = rng() % (s.size() + 1);
    std::size_t cap = rng() % 3 == 0 ? rng() % (s.size() + 1) : s.size() + 8;
    std::string whole = through_pipe(s, cap).text;
    auto c = through_pipe(s, cap, nullptr, spill_after);
    SCOPED_TRACE(::testing::PrintToString(s) + " spill after " + std::to_string(spill_after) + ", cap " +
                 std::to_string(cap));
    ASSERT_EQ(c.kept, std::min(cap, s.size()));
    ASSERT_EQ(c.truncated, cap < s.size());
    auto b = read_back(c);
    ASSERT_EQ(b.pieces, whole);
    ASSERT_EQ(b.written, whole);
    ASSERT_EQ(b.size, whole.size());
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5}, s.size()}) {
      std::string tail = capture_tail_text(c, n);
      ASSERT_GE(tail.size(), std::min(n, whole.size()));
      ASSERT_TRUE(whole.ends_with(tail)) << "tail of " << n << ": " << ::testing::PrintToString(tail);
    }
  }
}

TEST(PipeReader, ALargeOutputSpillsPastItsFirstPart) {
  std::string input = multibyte_text(3u << 20);
  std::vector<std::string> chunks;
  auto c = through_pipe(input, 64u << 20, &chunks, 1u << 20);
  ASSERT_TRUE(c.spill);
  // The part in memory ends on a character start no more than 3 bytes on.
  EXPECT_GE(c.text.size(), 1u << 20);
  EXPECT_LE(c.text.size(), (1u << 20) + 3);
  EXPECT_EQ(c.spill->size, input.size() - c.text.size());
  EXPECT_TRUE(c.spill->clean);
  EXPECT_EQ(c.kept, input.size());
  auto b = read_back(c);
  EXPECT_TRUE(b.pieces == input);
  EXPECT_TRUE(b.written == input);
  std::string joined;
  for (const auto& piece : chunks) joined += piece;
  EXPECT_TRUE(joined == input);
  EXPECT_TRUE(capture_tail_text(c, 100) == input.substr(input.size() - capture_tail_text(c, 100).size()));

  // Ill-formed bytes deep in the spill are replaced on the way out.
  std::string dirty = input;
  dirty[2u << 20] = '\xFF';
  auto d = through_pipe(dirty, 64u << 20, nullptr, 1u << 20);
  ASSERT_TRUE(d.spill);
  EXPECT_FALSE(d.spill->clean);
  auto db = read_back(d);
  EXPECT_TRUE(db.written == utf8_sanitize(dirty));
  EXPECT_EQ(db.size, utf8_sanitize(dirty).size());
}

// A spill that stops taking bytes (here the file size limit, past which
// every write fails) ends the keeping where it failed: the capture is
// marked truncated and reads back as exactly the bytes kept, while the live
// output still gets everything. Run in a child process, since the limit
// holds for the whole process.
TEST(PipeReader, ASpillThatFailsToWriteKeepsWhatItWroteAndSaysSo) {
  constexpr rlim_t kLimit = 1572864;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{kLimit, kLimit};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(2);
    std::string input = multibyte_text(3u << 20);
    std::vector<std::string> chunks;
    auto c = through_pipe(input, 64u << 20, &chunks, 1u << 20);
    std::string joined;
    for (const auto& piece : chunks) joined += piece;
    std::string pieces;
    bool read_ok = for_each_capture_piece(c, [&](std::string_view p) { pieces.append(p); });
    const char* fault = nullptr;
    if (!c.spill) fault = "no spill";
    else if (c.spill->size != kLimit) fault = "the spill does not hold the bytes written before the failure";
    else if (c.spill->clean) fault = "a failed spill counts as clean";
    else if (!c.truncated) fault = "the capture is not marked truncated";
    else if (c.kept != c.text.size() + c.spill->size) fault = "kept bytes do not match the text and the spill";
    else if (!read_ok || pieces != utf8_sanitize(std::string_view(input).substr(0, c.kept))) fault = "reads back wrong";
    else if (joined != input) fault = "the live output lost bytes";
    if (fault) std::fprintf(stderr, "%s\n", fault);
    ::_exit(fault ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Letting go of a large spill closes its file, on a thread of its own.
TEST(PipeReader, ALargeSpillLetGoOfIsClosedSoonAfter) {
  namespace fs = std::filesystem;
  auto c = through_pipe(multibyte_text(6u << 20), 64u << 20, nullptr, 1u << 20);
  ASSERT_TRUE(c.spill);
  ASSERT_GE(c.spill->size, 4u << 20);
  fs::path link = "/proc/self/fd/" + std::to_string(c.spill->fd.get());
  std::error_code ec;
  ASSERT_TRUE(fs::read_symlink(link, ec).string().starts_with("/memfd:quorvik-capture")) << ec.message();
  c = PipeCapture{};
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::read_symlink(link, ec).string().starts_with("/memfd:quorvik-capture") &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fs::read_symlink(link, ec).string().starts_with("/memfd:quorvik-capture"));
}

}  // namespace
}  // namespace qv::core
