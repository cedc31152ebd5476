/*
 * Renders a page in an installed headless browser and returns the resulting DOM as UTF-8 text. The
 * address is checked first, then a private profile folder and a local proxy are set up, and the
 * browser is started with its traffic sent through that proxy. A polling loop collects standard
 * output until both pipes close, the deadline passes, the size limit is exceeded or a read fails.
 * The browser tree is killed before the proxy stops, and only then is the outcome turned into a
 * result.
 */
#include "web/web_render.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "browser/browser_locations.h"
#include "core/command_error.h"
#include "core/curl_proxy.h"
#include "core/fs.h"
#include "core/process.h"
#include "core/utf8.h"
#include "web/render_proxy.h"
#include "web/temp_names.h"

namespace qv::web {

namespace fs = std::filesystem;
using core::err;

namespace {

// Removes the profile folder whatever the render's outcome.
struct ProfileFolder {
  // An empty path means that there is nothing to remove.
  fs::path path;
  ~ProfileFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// How the read loop ended. It is kept until the clean-up is done, so all four endings go through
// the same kill and proxy shutdown.
enum class Outcome { Output, Timeout, Oversized, Failed };

}  // namespace

core::Result<std::string> web_render_dom(const std::string& url_text, const RenderOptions& options) {
  core::Clock& clock = options.clock ? *options.clock : core::system_clock();
  auto url = check_fetch_url(url_text);
  if (!url) return err(std::move(url).error());
  const std::optional<std::string> user_proxy = core::effective_proxy_url();
  auto resolver = installed_resolver();
  // Refuses a forbidden host before a browser is even looked for. The requests made by the page
  // itself are left to the render proxy.
  if (auto pass = check_fetch_host(*url, false, user_proxy, *resolver); !pass) return err(std::move(pass).error());
  auto browser = browser::find_browser_executable();
  if (!browser) {
    return err(core::coded_error(core::CommandErrorCode::NOT_SUPPORTED,
                                 "no Chrome / Edge / Chromium installed for headless rendering"));
  }

  // Made here, private and exclusively, so no other user's folder or link
  // can stand in for it.
  ProfileFolder profile{temp_folder() / ("quorvik-render-" + unique_stamp())};
  // mkdir fails if the name exists in any form, so success means that the folder is new and
  // belongs to this render.
  if (::mkdir(profile.path.c_str(), 0700) != 0) {
    const int e = errno;
    // Cleared so that the destructor does not delete something that this call did not create.
    profile.path.clear();
    return err("cannot start the browser: " + core::os_error_text(e));
  }
  auto proxy = RenderProxy::start(user_proxy, resolver);
  if (!proxy) return err("cannot start the browser: " + proxy.error());

  core::SpawnOptions o;
  o.program = browser->string();
  // Chromium normally skips the proxy for loopback addresses; "<-loopback>" removes that
  // exception, so requests to localhost reach the proxy too. The WebRTC policy stops UDP that
  // would go around it. The time values are in milliseconds.
  o.args = {"--headless=new",
            "--disable-gpu",
            "--no-first-run",
            "--no-default-browser-check",
            "--user-data-dir=" + profile.path.string(),
            "--virtual-time-budget=8000",
            "--timeout=25000",
            "--proxy-server=" + (*proxy)->url(),
            "--proxy-bypass-list=<-loopback>",
            "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"};
  // Chromium refuses to run as root with its sandbox.
  if (::geteuid() == 0) o.args.push_back("--no-sandbox");
  o.args.push_back("--dump-dom");
  o.args.push_back(url->href());
  o.in = core::Stdio::Null;
  o.out = core::Stdio::Pipe;
  o.err = core::Stdio::Pipe;
  o.die_with_app = true;
  auto child = core::spawn_process(o);
  if (!child) return err("cannot start the browser: " + child.error());

  core::UniqueFd out = child->take_stdout();
  core::UniqueFd errs = child->take_stderr();
  std::string dom;
  std::string read_error;
  Outcome outcome = Outcome::Output;
  const auto deadline = clock.steady_now() + options.limit;
  char buf[65536];
  // A closed pipe is passed to poll as -1, which poll ignores, so the loop goes on with the other
  // one.
  while (out || errs) {
    pollfd fds[2] = {{out ? out.get() : -1, POLLIN, 0}, {errs ? errs.get() : -1, POLLIN, 0}};
    // Never blocks: the waiting is done through the clock below, so a clock supplied in the
    // options governs both the pauses and the deadline.
    const int ready = ::poll(fds, 2, 0);
    if (ready < 0 && errno != EINTR) {
      read_error = core::os_error_text(errno);
      outcome = Outcome::Failed;
      break;
    }
    if (ready > 0) {
      // Any event leads to a read, including a hang-up, where a read of zero bytes marks the end
      // of the output.
      if (fds[0].revents) {
        const ssize_t n = ::read(out.get(), buf, sizeof buf);
        if (n < 0 && errno != EINTR) {
          read_error = core::os_error_text(errno);
          outcome = Outcome::Failed;
          break;
        }
        if (n == 0) out.reset();
        if (n > 0) dom.append(buf, static_cast<std::size_t>(n));
        // Checked after each append, so dom can exceed the limit by at most one buffer of 65,536
        // bytes before the loop stops.
        if (dom.size() > kMaxRenderOutput) {
          outcome = Outcome::Oversized;
          break;
        }
      }
      if (errs && fds[1].revents) {
        // Standard error is read only so the browser never blocks on it.
        if (::read(errs.get(), buf, sizeof buf) <= 0) errs.reset();
      }
      continue;
    }
    if (clock.steady_now() >= deadline) {
      outcome = Outcome::Timeout;
      break;
    }
    // Waits at most 50 milliseconds at a time, so the deadline is looked at again even when the
    // browser stays silent.
    clock.sleep_unless_readable(out ? out.get() : errs.get(), std::chrono::milliseconds(50));
  }
  // The output is complete once the pipes closed; the browser's own exit (or
  // its leftover children) is not waited for.
  core::kill_process_tree(*child->ref(), std::chrono::milliseconds(2000));
  proxy->reset();

  switch (outcome) {
    case Outcome::Timeout:
      return err("headless render timed out");
    case Outcome::Oversized:
      return err("headless render output exceeds 32 MiB");
    case Outcome::Failed:
      return err("cannot start the browser: " + read_error);
    case Outcome::Output:
      break;
  }
  std::string text = core::utf8_sanitize(dom);
  // Trimming is only for this test; the text is returned with its white space intact.
  if (core::trim_unicode_white_space(text).empty()) return err("headless render returned an empty page");
  return text;
}

}  // namespace qv::web
