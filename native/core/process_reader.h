// Reading a child's output: capped capture and line splitting; the UTF-8
// chunking that never splits a character is core/utf8's Utf8ChunkDecoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/process_fd.h"
#include "core/utf8.h"

namespace qv::core {

// Splits a byte stream into lines: a line ends at LF, one CR right before it
// is removed; each line is decoded with replacement.
class LineSplitter {
 public:
  void feed(std::string_view bytes, const std::function<void(std::string)>& on_line);
  // The last line when it had no LF and is not empty.
  void finish(const std::function<void(std::string)>& on_line);

 private:
  std::string partial_;
};

// Splits a whole text into lines by the same rule; an empty text has none.
std::vector<std::string> split_output_lines(std::string_view text);

// Output is handed on in pieces of at most this many bytes.
inline constexpr std::size_t kPipeReadSize = 8192;
// A reader takes up to this much per system call, and grows a pipe that it
// finds full to this capacity, so that a fast writer and the reader rarely
// wait on each other.
inline constexpr std::size_t kPipeBulkReadBytes = 262144;
inline constexpr std::size_t kPipeBufferBytes = 1048576;

// The kept bytes of a large capture past its first part, as read, in an
// anonymous file: a big output then costs neither a buffer of its size in
// the app nor the faults of fresh memory, and is copied on in the kernel.
struct CaptureSpill {
  CaptureSpill() = default;
  // A large spill's file is closed on a thread of its own: the kernel frees
  // the file's pages as it goes, some milliseconds for tens of megabytes,
  // which whoever lets go of the capture need not wait for.
  ~CaptureSpill();
  CaptureSpill(const CaptureSpill&) = delete;
  CaptureSpill& operator=(const CaptureSpill&) = delete;

  UniqueFd fd;
  std::uint64_t size = 0;
  // Every byte is valid UTF-8 and the last character is whole, so the bytes
  // are the text as they stand.
  bool clean = true;
};

struct PipeCapture {
  // The kept bytes, decoded with replacement; with a spill, only those
  // before it (the whole text is the text followed by the decoded spill).
  std::string text;
  std::uint64_t kept = 0;  // bytes kept, spill included
  bool truncated = false;  // bytes beyond the cap were dropped
  std::shared_ptr<const CaptureSpill> spill;
};

inline constexpr std::size_t kNoSpill = std::numeric_limits<std::size_t>::max();

// Reads `fd` to its end (a read error counts as the end), keeping at most
// `cap` bytes; each decoded chunk (at most kPipeReadSize bytes of input)
// goes to `sink` as it arrives. When
// `stop_fd` becomes readable the reader takes what is already buffered and
// ends, so a descendant that holds the pipe open cannot keep it forever.
// Kept bytes past the first `spill_after` (cut on a character boundary)
// go to a spill. Closes nothing.
PipeCapture read_pipe(int fd, std::size_t cap, const std::function<void(std::string)>& sink,
                      int stop_fd = -1, std::size_t spill_after = kNoSpill);

// The size of a capture's whole text.
std::uint64_t capture_text_size(const PipeCapture& capture);
// Hands a capture's whole text to `piece`, in order and in pieces; false
// when the spill could not be read back.
bool for_each_capture_piece(const PipeCapture& capture, const std::function<void(std::string_view)>& piece);
// Writes a capture's whole text to `fd`; false on a failed write.
bool write_capture(int fd, const PipeCapture& capture);
// The end of a capture's whole text: at least its last `bytes` bytes when
// it has that many, starting on a character boundary.
std::string capture_tail_text(const PipeCapture& capture, std::size_t bytes);

// Hands a capture's text back once it is no longer needed, so that its
// buffer can serve the next large capture instead of fresh memory.
void recycle_capture_text(std::string text);

}  // namespace qv::core
