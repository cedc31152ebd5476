// Terminal sessions: a child in a pseudo-terminal whose output is kept as a
// byte ring, a headless screen and a line transcript, with three threads
// (feed, output pump, exit watcher) that keep the session current and report
// "pty-data", "pty-waiting-input" and "shell-task-exit".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_host.h"
#include "core/process.h"
#include "core/result.h"
#include "core/clock.h"
#include "shell/pty_opener.h"
#include "shell/task_registry.h"
#include "shell/term_screen.h"

namespace qv::shell {

inline constexpr std::size_t kRingBytes = 1048576;
inline constexpr std::size_t kTranscriptLines = 5000;
// The most text a foreground run keeps of the lines that leave the
// transcript: the bound of a piped stream's capture.
inline constexpr std::size_t kDroppedTextBytes = 67108864;
inline constexpr std::chrono::seconds kPromptQuiet{20};

enum class PtySessionMode : std::uint8_t { Foreground = 0, Background = 1, UserShell = 2 };

struct TranscriptLine {
  std::string text;
  std::string styled;
};

// The newest bytes of a stream with absolute offsets.
class ByteRing {
 public:
  void append(std::string_view bytes);
  std::uint64_t base() const { return end_ - size_; }
  std::uint64_t end() const { return end_; }
  // The bytes from `offset` (between base and end) to the end.
  std::string copy_from(std::uint64_t offset) const;

 private:
  std::vector<char> buf_ = std::vector<char>(kRingBytes);
  std::size_t head_ = 0;  // index of the oldest byte
  std::size_t size_ = 0;
  std::uint64_t end_ = 0;
};

struct PtyTerminalState {
  std::deque<TranscriptLine> transcript;
  std::uint64_t transcript_dropped = 0;
  std::uint64_t transcript_total = 0;
  // While a foreground run waits on the session, the lines that leave the
  // transcript are kept here, each followed by "\n", so that the run's
  // answer and output file hold all of its output; `dropped_lost` counts
  // the lines that no longer fit.
  bool keep_dropped = false;
  std::string dropped_text;
  std::uint64_t dropped_lost = 0;
  ByteRing ring;
  std::uint64_t bytes_fed = 0;
  std::unique_ptr<TermScreen> screen;
  std::string screen_title;
  std::optional<std::string> stopped_reason;
  std::optional<std::int32_t> exit_code;
  bool exited = false;
  std::chrono::steady_clock::time_point last_output_at;
  bool input_notified = false;
  std::uint16_t cols = 120;
  std::uint16_t rows = 40;
};

struct PtySession {
  std::string run_id;
  std::string command;
  std::string cwd_display;
  std::string echo_line;
  std::optional<std::string> session_id;
  std::optional<std::uint32_t> pid;
  std::uint64_t started_at = 0;
  core::Clock* clock = nullptr;

  std::mutex title_mu;
  std::string title;
  std::mutex terminal_mu;
  PtyTerminalState terminal;
  std::mutex master_mu;
  qv::core::UniqueFd master;  // resizing goes through it
  std::mutex writer_mu;
  qv::core::UniqueFd writer;
  std::mutex killer_mu;
  std::shared_ptr<qv::core::ProcessRef> killer;
  std::mutex mode_mu;
  PtySessionMode mode = PtySessionMode::Foreground;
  std::atomic<bool> reader_done{false};
};

struct PtySpawnRequest {
  std::string run_id;
  std::string command;
  std::string title;
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  qv::core::EnvList env;
  std::optional<std::string> session_id;
  int cols = 120;
  int rows = 40;
  PtySessionMode mode = PtySessionMode::Foreground;
};

// The echo line shown before a command's output.
std::string pty_echo_line(std::string_view cwd_display, std::string_view command);

qv::core::Result<std::shared_ptr<PtySession>> spawn_in_pty(std::shared_ptr<qv::core::AppHost> app,
                                                           PtySpawnRequest req, core::Clock& clock = core::system_clock(),
                                                           PtyOpener& opener = system_pty_opener());

// Writes into the child's input; the plain error texts of a failed write.
qv::core::Status pty_write_input(PtySession& s, std::string_view bytes);

enum class PtyStatus { Running, Exited, Failed };
std::string_view pty_status_name(PtyStatus s);
std::pair<PtyStatus, std::optional<std::int32_t>> pty_exit_state(PtySession& s);

struct PtyLines {
  std::vector<TaskLine> lines;
  std::uint64_t total = 0;
  std::uint64_t dropped = 0;
  std::uint64_t live = 0;
};
// Transcript lines from `since`, then every screen row up to the last one
// with text (always, whatever `since`).
PtyLines pty_lines_since(PtySession& s, std::uint64_t since, std::uint64_t now_ms);

// The whole plain output of a foreground run so far, each line followed by
// "\n": the lines kept after they left the transcript, then the lines of
// pty_lines_since(0). Ends the keeping of dropped lines.
struct PtyRunOutput {
  std::string text;
  std::uint64_t total = 0;  // transcript lines so far, as PtyLines::total
  bool dropped = false;     // lines left the transcript
  bool lost = false;        // some of them could not be kept
};
PtyRunOutput pty_take_run_output(PtySession& s, std::uint64_t now_ms);

// Under the terminal lock held by the caller.
bool looks_like_prompt(const PtyTerminalState& t, std::chrono::steady_clock::time_point now);
bool pty_waiting_input(PtySession& s);
void pty_drain_scrollback(PtyTerminalState& t);
void pty_push_transcript_line(PtyTerminalState& t, std::string text, std::string styled);

}  // namespace qv::shell
