#include "core/process_run.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/process_reader.h"

namespace qv::core {

Result<CapturedRun> run_captured(SpawnOptions opts, std::chrono::milliseconds limit, std::size_t cap,
                                 const CaptureWatch& watch) {
  opts.in = Stdio::Null;
  opts.out = Stdio::Pipe;
  opts.err = Stdio::Pipe;
  auto spawned = spawn_process(opts);
  if (!spawned) return err(std::move(spawned).error());
  ChildProcess child = std::move(spawned).value();
  if (watch.started) watch.started(child.ref());
  UniqueFd out = child.take_stdout();
  UniqueFd errfd = child.take_stderr();
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  std::packaged_task<PipeCapture()> read_err([&] { return read_pipe(errfd.get(), cap, nullptr, stop.get()); });
  std::packaged_task<PipeCapture()> read_out([&] { return read_pipe(out.get(), cap, nullptr, stop.get()); });
  auto err_future = read_err.get_future();
  auto out_future = read_out.get_future();
  std::thread err_reader(std::move(read_err));
  std::thread out_reader(std::move(read_out));
  CapturedRun run;
  auto waited = child.wait_for(limit);
  if (waited && *waited) {
    run.status = **waited;
  } else {
    run.timed_out = waited.ok();
    if (!waited) run.wait_error = waited.error();
    (void)kill_process_tree(*child.ref());
    (void)child.wait();
  }
  if (watch.waited) watch.waited();
  // A descendant that outlives the program (a daemon it started) may hold
  // the pipes; what it writes after a short drain is not waited for.
  auto drain = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  if (out_future.wait_until(drain) != std::future_status::ready ||
      err_future.wait_until(drain) != std::future_status::ready) {
    std::uint64_t one = 1;
    (void)!::write(stop.get(), &one, sizeof one);
  }
  out_reader.join();
  err_reader.join();
  PipeCapture out_capture = out_future.get();
  PipeCapture err_capture = err_future.get();
  run.truncated = out_capture.truncated || err_capture.truncated;
  run.out = std::move(out_capture.text);
  run.err = std::move(err_capture.text);
  return run;
}

}  // namespace qv::core
