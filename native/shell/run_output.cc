#include "shell/run_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/data_dirs.h"
#include "core/json.h"
#include "core/process_fd.h"
#include "core/process_reader.h"
#include "shell/risk_rules.h"

namespace qv::shell {

namespace fs = std::filesystem;

std::pair<std::string, bool> clip_output(std::string text) {
  if (text.size() <= kClipBytes) return {std::move(text), false};
  std::size_t cut = kClipBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // A copy rather than a resize: the text may sit in a capture buffer of
  // many megabytes, which goes back for the next capture instead of living
  // on in the result.
  std::string head = text.substr(0, cut);
  qv::core::recycle_capture_text(std::move(text));
  return {std::move(head), true};
}

std::optional<std::string> write_output_file(const fs::path& folder, std::string_view run_id,
                                             std::string_view command, const qv::core::PipeCapture& out,
                                             std::uint64_t out_bytes, const qv::core::PipeCapture& err,
                                             std::uint64_t err_bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  auto limit = fs::file_time_type::clock::now() - std::chrono::hours(24 * 7);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    auto t = it->last_write_time(e2);
    if (!e2 && t < limit) fs::remove_all(it->path(), e2);
  }
  std::string name;
  for (char c : run_id) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    name += keep ? c : '_';
  }
  // Every non-ASCII byte became "_" above, per character rather than per
  // byte: collapse continuation bytes so each character gives one "_".
  std::string per_char;
  for (std::size_t i = 0; i < run_id.size(); ++i) {
    if ((static_cast<unsigned char>(run_id[i]) & 0xC0) == 0x80) continue;
    per_char += name[i];
  }
  auto path = folder / (per_char + ".txt");
  std::string head = "# command: " + std::string(command) + "\n# stdout: " + std::to_string(out_bytes) +
                     " bytes\n# stderr: " + std::to_string(err_bytes) + " bytes\n\n===== stdout =====\n";
  // The outputs go out as they are (a spilled part copied on by the
  // kernel), never copied into one more string of their size first.
  qv::core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::nullopt;
  qv::core::PipeCapture head_part, mid_part, end_part;
  head_part.text = std::move(head);
  mid_part.text = "\n\n===== stderr =====\n";
  end_part.text = "\n";
  for (const qv::core::PipeCapture* part :
       std::initializer_list<const qv::core::PipeCapture*>{&head_part, &out, &mid_part, &err, &end_part}) {
    if (!qv::core::write_capture(fd.get(), *part)) {
      // A partial file would pass for the whole output: none is better.
      fd.reset();
      std::error_code rm;
      fs::remove(path, rm);
      return std::nullopt;
    }
  }
  return qv::core::display_path(path);
}

std::string background_note(std::string_view run_id, std::uint64_t seconds, std::uint64_t since, bool waiting) {
  std::string s = "Still running after " + std::to_string(seconds) +
                  "s; **the command was not terminated** and continues in the background (in a terminal the user "
                  "can see and type into). The output so far is above \xE2\x80\x94 decide from it: if it already "
                  "shows the answer or an error, act on that now (kill_task it if it is no longer needed); if it is "
                  "progressing and you need the result, wait with task_output(task_id=\"" +
                  std::string(run_id) + "\", since=" + std::to_string(since) +
                  ", wait_ms=<how long it still needs>, until=<regex for the success or error line you expect>) "
                  "\xE2\x80\x94 one call blocks until it finishes or a line matches; if it should have been quick "
                  "and the output shows no progress, kill_task it and fix the cause instead of waiting. For work "
                  "you know takes minutes (builds, installs), start it with run_background.";
  if (waiting) {
    s += " It returned early because the command appears to be waiting for keyboard input (no output for 20s and a "
         "prompt-like last line). If you know the answer, type it with task_input(task_id, text); if only the user "
         "can answer, tell them what it is asking so they can type it in the Terminal panel; or kill_task it if it "
         "is not needed.";
  }
  return s;
}

bool is_sandbox_denial(std::string_view text) {
  return text.find("Operation not permitted") != std::string_view::npos ||
         text.find("sandbox-exec") != std::string_view::npos;
}

std::string clip_log_text(std::string_view text) {
  std::size_t chars = 0, i = 0;
  while (i < text.size()) {
    if (chars == 400) return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(text);
}

void record_sandbox_event(std::string_view run_id, std::string_view command, std::string_view output, bool enforced,
                          std::uint64_t now_ms) {
  auto dir = qv::core::ensure_app_home_dir();
  if (!dir) return;
  qv::core::json::object o;
  o["command"] = clip_log_text(command);
  o["enforced"] = enforced;
  o["runId"] = std::string(run_id);
  o["stderr"] = clip_log_text(trim_ws(output));
  o["ts"] = now_ms;
  std::string line = qv::core::to_json(o) + "\n";
  auto path = *dir / "sandbox-events.jsonl";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace qv::shell
