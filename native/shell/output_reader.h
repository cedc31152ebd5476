// One reader thread per output pipe of a child. After the child has exited
// its readers get a bounded time to drain, so a descendant that keeps the
// pipe open cannot hold the run forever.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/process_fd.h"
#include "core/process_reader.h"

namespace qv::shell {

inline constexpr std::size_t kCaptureCap = 67108864;  // 64 MiB per pipe
// Kept output past this goes to a spill file rather than memory.
inline constexpr std::size_t kSpillAfter = 1u << 20;
inline constexpr std::chrono::milliseconds kDrainAfterExit{1000};

using OutputSink = std::function<void(const std::string& stream, std::string chunk)>;

class OutputReader {
 public:
  OutputReader(std::string stream, qv::core::UniqueFd pipe, OutputSink sink, std::size_t cap = kCaptureCap);
  ~OutputReader();
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  // Waits for the end of the stream; past `drain` the reader is told to stop
  // and returns what it has read. None when the reader thread failed.
  std::optional<qv::core::PipeCapture> join(std::chrono::milliseconds drain = kDrainAfterExit);

 private:
  qv::core::UniqueFd pipe_;
  qv::core::UniqueFd stop_;
  std::future<qv::core::PipeCapture> result_;
  std::thread thread_;
  bool joined_ = false;
};

}  // namespace qv::shell
