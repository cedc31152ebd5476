#include "core/process_run.h"

#include <thread>

#include "core/process_reader.h"

namespace qv::core {

Result<CapturedRun> run_captured(SpawnOptions opts, std::chrono::milliseconds limit, std::size_t cap) {
  opts.in = Stdio::Null;
  opts.out = Stdio::Pipe;
  opts.err = Stdio::Pipe;
  auto spawned = spawn_process(opts);
  if (!spawned) return err(std::move(spawned).error());
  ChildProcess child = std::move(spawned).value();
  UniqueFd out = child.take_stdout();
  UniqueFd errfd = child.take_stderr();
  PipeCapture out_cap, err_cap;
  std::thread err_reader([&] { err_cap = read_pipe(errfd.get(), cap, nullptr); });
  std::thread out_reader([&] { out_cap = read_pipe(out.get(), cap, nullptr); });
  CapturedRun run;
  auto waited = child.wait_for(limit);
  if (waited && *waited) {
    run.status = **waited;
  } else {
    run.timed_out = waited.ok();
    (void)kill_process_tree(*child.ref());
    (void)child.wait();
  }
  // Leftover descendants could hold the pipes open for ever; a short-lived
  // program has no business leaving any behind.
  if (!run.timed_out) (void)kill_process_tree(*child.ref(), std::chrono::milliseconds(0));
  out_reader.join();
  err_reader.join();
  run.out = std::move(out_cap.text);
  run.err = std::move(err_cap.text);
  return run;
}

}  // namespace qv::core
