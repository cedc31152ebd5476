/*
 * Reads one pipe on its own thread and passes the finished capture to join through a promise. The
 * eventfd carries the stop request into read_pipe. The object owns both descriptors while the
 * thread uses their raw numbers, so the thread must be joined before they close.
 */
#include "shell/output_reader.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "core/thread_name.h"

namespace qv::shell {

OutputReader::OutputReader(std::string stream, qv::core::UniqueFd pipe, OutputSink sink, std::size_t cap)
    : pipe_(std::move(pipe)), stop_(::eventfd(0, EFD_CLOEXEC)) {
  std::promise<qv::core::PipeCapture> promise;
  result_ = promise.get_future();
  int fd = pipe_.get(), stop = stop_.get();
  thread_ = qv::core::spawn_named_thread(
      "shell-" + stream, [fd, stop, cap, stream, sink = std::move(sink), promise = std::move(promise)]() mutable {
        std::function<void(std::string)> chunk_sink;
        if (sink) chunk_sink = [&](std::string chunk) { sink(stream, std::move(chunk)); };
        promise.set_value(qv::core::read_pipe(fd, cap, chunk_sink, stop, kSpillAfter));
      });
}

OutputReader::~OutputReader() {
  // Destroying a joinable std::thread would terminate the process, so an unjoined reader is
  // stopped without any drain time.
  if (!joined_) (void)join(std::chrono::milliseconds(0));
}

std::optional<qv::core::PipeCapture> OutputReader::join(std::chrono::milliseconds drain) {
  if (joined_) return std::nullopt;
  joined_ = true;
  if (result_.wait_for(drain) != std::future_status::ready) {
    std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof one);
  }
  thread_.join();
  try {
    return result_.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace qv::shell
