/*
 * Implements the terminal commands: attach, read, write, resize and opening a user shell. Apart
 * from the last, the handlers find an existing session by run id in the shared task registry.
 * Attach returns a redraw snapshot with the ring position it corresponds to, and read continues
 * from such a position; taking both under terminal_mu means no output slips in between.
 * terminal_mu guards the terminal state and master_mu the pty descriptor, and resize takes them
 * one after the other, never nested.
 */
#include "shell/pty_commands.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/args.h"
#include "core/base64.h"
#include "core/command_error.h"
#include "core/process_path.h"
#include "shell/shell_env.h"
#include "shell/task_registry.h"

namespace qv::shell {

namespace json = qv::core::json;
using qv::core::CommandCall;
using qv::core::CommandErrorCode;

qv::core::Result<std::shared_ptr<PtySession>> pty_session_for(const std::string& run_id) {
  auto task = ShellTaskRegistry::global().find(run_id);
  std::shared_ptr<PtySession> s;
  if (task) {
    // The lock covers only the copy of the pointer; the shared_ptr then keeps the session alive
    // for the caller. A task without a terminal ends in the same NOT_FOUND as an unknown run id.
    std::lock_guard<std::mutex> lock(task->mu);
    s = task->pty;
  }
  if (!s) return qv::core::err(qv::core::coded_error(CommandErrorCode::NOT_FOUND, "no terminal for " + run_id));
  return s;
}

// Builds the bytes that repaint the terminal on a client of the same size: echo line, transcript,
// screen rows, then cursor and modes. It reads the live terminal state without locking, so the
// caller must hold terminal_mu.
std::string pty_redraw_text(PtySession& s) {
  auto& t = s.terminal;
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  out += s.echo_line;
  for (const auto& l : t.transcript) out += l.styled + "\x1b[0m\r\n";
  if (!t.screen) return out + "\x1b[0m";
  auto& screen = *t.screen;
  // Switching to the alternate screen only now leaves the echo line and transcript on the main
  // screen, where they reappear once the program leaves the alternate one.
  if (screen.alt_screen()) out += "\x1b[?1049h\x1b[H\x1b[2J";
  int n = screen.rows();
  std::vector<std::string> styled;
  std::size_t last_used = 0;
  for (int r = 0; r < n; ++r) {
    styled.push_back(row_styled_text(screen.row(r)));
    if (!styled.back().empty()) last_used = static_cast<std::size_t>(r) + 1;
  }
  int cursor_row = n ? std::clamp(screen.cursor_row(), 0, n - 1) : 0;
  int cursor_col = screen.cursor_col();
  // The cursor may sit below the last text: with text in rows 0 to 2 and the cursor in row 4,
  // last_used is 3 but used is 5.
  std::size_t used = std::max(last_used, static_cast<std::size_t>(cursor_row) + 1);
  std::size_t header_rows = 0;
  if (!s.echo_line.empty()) {
    std::string_view h = s.echo_line;
    // The final newline ends the last line; counting it would add an empty row to the header.
    if (h.back() == '\n') h.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
      auto lf = h.find('\n', start);
      header_rows += terminal_rows_for_text(h.substr(start, lf == std::string_view::npos ? lf : lf - start), t.cols);
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
  }
  std::size_t transcript_rows = 0;
  for (const auto& l : t.transcript) transcript_rows += terminal_rows_for_text(l.styled, t.cols);
  // With 40 rows, a 1-row header, 10 transcript rows and 5 used rows need 16, so only those 5 are
  // sent and the screen follows the transcript directly. With 100 transcript rows, all 40 screen
  // rows are sent; they push the older text into scrollback and line up with the viewport, which
  // absolute cursor addressing relies on.
  bool fits = !screen.alt_screen() && header_rows + transcript_rows + used <= static_cast<std::size_t>(n);
  std::size_t emitted = fits ? used : static_cast<std::size_t>(n);
  for (std::size_t r = 0; r < emitted; ++r) {
    const auto& row = screen.row(static_cast<int>(r));
    // A row that wraps flows into the next one, so the replay wraps too.
    bool wraps_from_previous = r > 0 && !screen.row(static_cast<int>(r) - 1).empty() &&
                               (screen.row(static_cast<int>(r) - 1).back().flags & kWrap);
    if (r && !wraps_from_previous) out += "\r\n";
    out += styled[r];
    if (static_cast<int>(r) == cursor_row) {
      // Blanks the program printed before the cursor (a prompt's trailing
      // space) are part of the line, unlike cells an erase left behind.
      std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(cursor_col), row.size());
      std::size_t text_end = row.size();
      while (text_end > 0 && row[text_end - 1].blank()) --text_end;
      std::size_t pad = 0;
      // For a prompt "$ " with the cursor in column 2, text_end is 1 and end is 2, so one space is
      // added. The loop stops at the first cell that was not written or has its own background.
      for (std::size_t c = text_end; c < end && (row[c].flags & kWritten) && row[c].bg == kDefaultBg; ++c) ++pad;
      if (pad) out += (styled[r].empty() ? "\x1b[0m" : "") + std::string(pad, ' ');
    }
    out += "\x1b[0m";
  }
  if (fits) {
    // Output stops on the last used row, so the cursor moves up from there: 5 used rows and cursor
    // row 2 give 2. used is at least cursor_row + 1, so this cannot underflow. A move of 0 is left
    // out because terminals treat it as 1.
    std::size_t up = used - static_cast<std::size_t>(cursor_row) - 1;
    if (up) out += "\x1b[" + std::to_string(up) + "A";
    out += "\x1b[" + std::to_string(cursor_col + 1) + "G";
  } else {
    // Terminal rows and columns count from 1, hence the added ones.
    out += "\x1b[" + std::to_string(cursor_row + 1) + ";" + std::to_string(cursor_col + 1) + "H";
  }
  // Only modes that differ from a fresh terminal's defaults need to be sent.
  if (!screen.cursor_visible()) out += "\x1b[?25l";
  if (screen.bracketed_paste()) out += "\x1b[?2004h";
  if (screen.app_cursor_keys()) out += "\x1b[?1h";
  return out;
}

qv::core::Result<std::string> open_user_shell(std::shared_ptr<qv::core::AppHost> app, const std::string& run_id,
                                              const std::optional<std::string>& session_id,
                                              const std::optional<std::string>& cwd, std::optional<int> cols,
                                              std::optional<int> rows, core::Clock& clock) {
  // The user's own login shell when it can run, else what agent runs use.
  std::string program;
  if (const char* sh = std::getenv("SHELL"); sh && *sh && qv::core::find_executable_on(sh, std::nullopt)) {
    program = sh;
  } else if (auto pw = user_login_shell(); pw && qv::core::find_executable_on(*pw, std::nullopt)) {
    program = *pw;
  } else {
    program = pick_shell().program;
  }
  std::string dir;
  std::error_code ec;
  // With ec passed in, a missing or unreadable path gives false instead of throwing, and the shell
  // starts in HOME or, failing that, in the temporary directory.
  if (cwd && std::filesystem::is_directory(*cwd, ec)) {
    dir = *cwd;
  } else if (const char* home = std::getenv("HOME")) {
    dir = home;
  } else {
    dir = std::filesystem::temp_directory_path(ec).string();
  }
  PtySpawnRequest p;
  p.run_id = run_id;
  p.command = program;
  p.program = program;
  p.cwd = dir;
  p.env = child_environment({}, true);
  p.session_id = session_id;
  p.cols = cols.value_or(120);
  p.rows = rows.value_or(40);
  p.mode = PtySessionMode::UserShell;
  auto s = spawn_in_pty(std::move(app), std::move(p), clock);
  if (!s) return qv::core::err(std::move(s).error());
  auto task = std::make_shared<ShellTask>();
  task->command = program;
  task->kind = "user";
  task->session_id = session_id;
  task->started_at = (*s)->started_at;
  task->burst_start = clock.now_ms();
  task->pty = *s;
  // The task is inserted after its pty is set, so a lookup by run id never meets it without a
  // terminal.
  ShellTaskRegistry::global().insert(run_id, task);
  return run_id;
}

namespace {

// Null means no exit code is known, which keeps it apart from an exit with 0.
json::value exit_json(const std::optional<std::int32_t>& code) {
  return code ? json::value(*code) : json::value(nullptr);
}

using qv::core::arg_field;
using qv::core::read_args;

// The keys of the terminal commands; each command reads its own, in order.
struct PtyArgs {
  std::string run_id;
  std::optional<std::uint64_t> since;
  std::string data;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};

// cols and rows are optional here, unlike in PtyArgs, so that leaving them out selects the 120 by
// 40 default.
struct UserShellArgs {
  std::string run_id;
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
};

}  // namespace

// The pty_open_user_shell handler keeps the raw clock pointer, so the clock must outlive the
// registered handlers.
void register_pty_commands(qv::core::CommandBodies& bodies, core::Clock* clock) {
  bodies.add("pty_attach", [](CommandCall call) {
    auto args = read_args<PtyArgs>(call, {arg_field("runId", &PtyArgs::run_id)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto found = pty_session_for(args->run_id);
    if (!found) return call.reply.reject(std::move(found).error());
    auto& s = *found;
    std::lock_guard<std::mutex> lock(s->terminal_mu);
    auto& t = s->terminal;
    json::object o;
    o["runId"] = s->run_id;
    o["snapshot"] = qv::core::base64_encode(pty_redraw_text(*s));
    o["seq"] = t.ring.end();
    o["cols"] = t.cols;
    o["rows"] = t.rows;
    o["title"] = t.screen_title;
    o["status"] = std::string(pty_status_name(t.exited ? PtyStatus::Exited : PtyStatus::Running));
    o["exitCode"] = exit_json(t.exit_code);
    call.reply.resolve(std::move(o));
  });

  bodies.add("pty_read", [](CommandCall call) {
    auto args = read_args<PtyArgs>(call, {arg_field("runId", &PtyArgs::run_id), arg_field("since", &PtyArgs::since)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto found = pty_session_for(args->run_id);
    if (!found) return call.reply.reject(std::move(found).error());
    auto& s = *found;
    std::lock_guard<std::mutex> lock(s->terminal_mu);
    auto& t = s->terminal;
    std::uint64_t from = args->since.value_or(0);
    // With base 1000 and end 5000, a since of 5000 is valid and yields no data, while 900 and 6000
    // cannot be continued from and set reset with empty data. An absent since counts as 0, so it
    // resets once the base has moved past 0.
    bool reset = from < t.ring.base() || from > t.ring.end();
    json::object o;
    o["runId"] = s->run_id;
    o["data"] = reset ? std::string() : qv::core::base64_encode(t.ring.copy_from(from));
    o["seq"] = t.ring.end();
    o["reset"] = reset;
    o["status"] = std::string(pty_status_name(t.exited ? PtyStatus::Exited : PtyStatus::Running));
    o["exitCode"] = exit_json(t.exit_code);
    call.reply.resolve(std::move(o));
  });

  bodies.add("pty_write", [](CommandCall call) {
    auto args = read_args<PtyArgs>(call, {arg_field("runId", &PtyArgs::run_id), arg_field("data", &PtyArgs::data)});
    if (!args) return call.reply.reject(std::move(args).error());
    // Decoding comes before the lookup, so malformed data is reported as such even for an unknown
    // run id.
    auto bytes = qv::core::base64_decode(args->data);
    if (!bytes) {
      return call.reply.reject(
          qv::core::coded_error(CommandErrorCode::INVALID_ARGUMENT, "data is not base64: invalid encoding"));
    }
    auto s = pty_session_for(args->run_id);
    if (!s) return call.reply.reject(std::move(s).error());
    auto w = pty_write_input(**s, *bytes);
    if (!w) return call.reply.reject(w.error());
    call.reply.resolve(nullptr);
  });

  bodies.add("pty_resize", [](CommandCall call) {
    auto args = read_args<PtyArgs>(call, {arg_field("runId", &PtyArgs::run_id), arg_field("cols", &PtyArgs::cols),
                                          arg_field("rows", &PtyArgs::rows)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto found = pty_session_for(args->run_id);
    if (!found) return call.reply.reject(std::move(found).error());
    auto& s = *found;
    // Sizes are pulled into range rather than refused: 0 columns become 20 and 1000 become 500.
    auto cols = std::clamp<std::uint16_t>(args->cols, 20, 500);
    auto rows = std::clamp<std::uint16_t>(args->rows, 5, 300);
    {
      std::lock_guard<std::mutex> lock(s->master_mu);
      // Without a master descriptor the ioctl is skipped, yet the stored size still changes. If
      // the ioctl fails, the handler returns before touching the terminal state, so the recorded
      // size keeps its old value.
      if (s->master) {
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        if (::ioctl(s->master.get(), TIOCSWINSZ, &ws) != 0) {
          return call.reply.reject("pty resize failed: " + qv::core::os_error_text(errno));
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(s->terminal_mu);
      auto& t = s->terminal;
      t.cols = cols;
      t.rows = rows;
      if (t.screen && (t.screen->cols() != cols || t.screen->rows() != rows)) t.screen->resize(cols, rows);
      pty_drain_scrollback(t);
    }
    call.reply.resolve(nullptr);
  });

  bodies.add("pty_open_user_shell", [clock](CommandCall call) {
    using A = UserShellArgs;
    auto args = read_args<A>(call, {arg_field("runId", &A::run_id), arg_field("sessionId", &A::session_id),
                                    arg_field("cwd", &A::cwd), arg_field("cols", &A::cols), arg_field("rows", &A::rows)});
    if (!args) return call.reply.reject(std::move(args).error());
    // Absent sizes stay absent through the widening to int, which lets open_user_shell apply its
    // defaults.
    auto to_int = [](std::optional<std::uint16_t> v) { return v ? std::optional<int>(*v) : std::nullopt; };
    auto r = open_user_shell(call.app, args->run_id, args->session_id, args->cwd, to_int(args->cols),
                             to_int(args->rows), *clock);
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(json::value(*r));
  });
}

}  // namespace qv::shell
