/*
 * Sends GET requests to the GitHub REST API, with a bearer token when one can be found. A request
 * checks its path, asks the token cache, builds one HTTP client and then follows redirects by
 * hand, so that each target is checked before the headers go out again. The cache tries two
 * environment variables and then runs the gh tool, all under one lock. A final status such as 404
 * comes back as an ordinary result, while refused paths, failed transfers and refused redirects
 * come back as errors.
 */
#include "web/github_api.h"

#include <poll.h>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/process.h"
#include "core/utf8.h"
#include "web/guarded_http.h"
#include "workspace/file_tool_lookup.h"

namespace qv::web {

using core::CommandErrorCode;
using core::coded_error;
using core::err;

namespace {

constexpr auto kMissWindow = std::chrono::seconds(600);
constexpr auto kGhLimit = std::chrono::seconds(5);
constexpr auto kGhPoll = std::chrono::milliseconds(50);

// A variable that is unset, blank or not valid UTF-8 counts as absent, so look_up goes on to its
// next source.
std::optional<std::string> env_token(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !core::utf8_valid(v)) return std::nullopt;
  const std::string_view t = core::trim_unicode_white_space(v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool has_white_space(std::string_view text) {
  for (char32_t c : core::utf8_decode_lossy(text)) {
    if (core::is_unicode_white_space(c)) return true;
  }
  return false;
}

// `gh auth token` under a 5 s limit; its whole tree is ended on time-out.
std::optional<std::string> gh_token(core::Clock& clock) {
  auto gh = workspace::find_tool_exe("gh");
  if (!gh) return std::nullopt;
  core::SpawnOptions o;
  o.program = gh->string();
  o.args = {"auth", "token", "--hostname", kGithubWebHost};
  // With null input a prompt meets end of file instead of waiting for a person, and dropping
  // stderr keeps messages out of the token text.
  o.in = core::Stdio::Null;
  o.out = core::Stdio::Pipe;
  o.err = core::Stdio::Null;
  o.die_with_app = true;
  auto child = core::spawn_process(o);
  if (!child) return std::nullopt;
  core::UniqueFd out = child->take_stdout();
  std::string printed;
  const auto start = clock.steady_now();
  std::optional<core::ExitStatus> status;
  for (;;) {
    // Drain what it printed so far, so a chatty child never blocks on a
    // full pipe.
    pollfd p{out.get(), POLLIN, 0};
    // The zero timeout makes poll return at once, so an empty pipe leads straight on to the exit
    // check.
    while (out && ::poll(&p, 1, 0) > 0) {
      char buf[4096];
      const ssize_t n = ::read(out.get(), buf, sizeof buf);
      // End of file or a read error closes only the pipe. The outer loop still waits for the exit
      // status, and the final read is skipped.
      if (n <= 0) {
        out.reset();
        break;
      }
      // The size is tested before the append, so the text can pass 65536 by less than one buffer.
      // Later output is read and dropped to keep the pipe moving.
      if (printed.size() < 65536) printed.append(buf, static_cast<std::size_t>(n));
    }
    auto w = child->try_wait();
    // A failed wait leaves status empty and so ends in the same kill as a time-out.
    if (!w) break;
    if (*w) {
      status = **w;
      break;
    }
    if (clock.steady_now() - start >= kGhLimit) break;
    // The pidfd becomes readable when the child exits, so a quick gh does not cost the full 50 ms.
    clock.sleep_unless_readable(child->ref()->pidfd(), kGhPoll);
  }
  if (!status) {
    core::kill_process_tree(*child->ref());
    return std::nullopt;
  }
  // The child can write its last bytes after the drain and exit before try_wait, so the rest of
  // the pipe is read before the text is judged.
  if (out) {
    auto rest = core::read_fd_capped(out.get(), 65536);
    if (rest) printed += *rest;
  }
  const std::string text(core::trim_unicode_white_space(core::utf8_sanitize(printed)));
  if (status->signal != 0 || status->code != 0 || text.size() < 20 || has_white_space(text)) return std::nullopt;
  return text;
}

}  // namespace

core::json::object to_json(const GithubApiResponse& r) {
  core::json::object o;
  o["status"] = r.status;
  o["body"] = r.body;
  o["authenticated"] = r.authenticated;
  return o;
}

std::optional<std::string> GithubTokenCache::look_up() {
  if (auto t = env_token("GH_TOKEN")) return t;
  if (auto t = env_token("GITHUB_TOKEN")) return t;
  return gh_token(clock_);
}

std::optional<std::string> GithubTokenCache::token() {
  std::lock_guard lock(mu_);
  if (token_) return token_;
  // After a miss at second 0, a call at 599 returns nothing without a lookup and a call at 600
  // looks again.
  if (missed_at_ && clock_.steady_now() - *missed_at_ < kMissWindow) return std::nullopt;
  token_ = look_up();
  // The time is taken after the lookup, so the seconds spent waiting for gh do not shorten the
  // window.
  if (!token_) missed_at_ = clock_.steady_now();
  return token_;
}

GithubTokenCache& process_github_tokens() {
  // The cache is never deleted, so threads still running at exit cannot meet a destroyed mutex.
  static GithubTokenCache* cache = new GithubTokenCache(core::system_clock());
  return *cache;
}

core::Result<GithubApiResponse> github_api_request(const std::string& path, const std::optional<std::string>& accept,
                                                   GithubTokenCache& tokens) {
  // The path is appended to the host name, so the leading slash keeps it from extending that name.
  // Checking first means that a refused path costs neither a token lookup nor a request.
  if (path.empty() || path[0] != '/' || path.starts_with("//") || path.find("://") != std::string::npos ||
      path.size() > 2000) {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT,
                           "path must be a GitHub REST API path starting with '/' (such as /repos/owner/name)"));
  }
  const std::optional<std::string> token = tokens.token();
  // Exchange::send puts this limit on each request, so redirects do not share one 25 s budget.
  auto client = web_http_client(std::chrono::seconds(25));
  if (!client) return err(std::move(client).error());
  auto url = core::parse_url(std::string("https://") + kGithubApiHost + path);
  if (!url) return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "bad path: " + url.error()));

  core::HeaderList headers = {{"Accept", accept.value_or("application/vnd.github+json")},
                              {"X-GitHub-Api-Version", "2022-11-28"}};
  if (token) headers.emplace_back("Authorization", "Bearer " + *token);
  for (int request = 0; request < 3; ++request) {
    core::HttpRequest req;
    req.url = *url;
    req.method = "GET";
    req.headers = headers;
    auto ex = Exchange::send(*client, std::move(req));
    if (!ex) return err(error_chain_text({ex.error()}));
    const long status = (*ex)->status();
    if (status >= 300 && status <= 399) {
      const std::string off_host =
          "the GitHub API redirected off the API host (" + std::to_string(status) + ")";
      auto location = (*ex)->clean_header("location");
      if (!location) return err(off_host);
      // A relative Location such as /repos/o/r?page=2 takes its scheme and host from the current
      // URL and so passes the check below.
      auto target = core::parse_url(*location, &*url);
      // The token goes to the API host only, and never in the clear.
      if (!target || target->scheme != "https" || target->host.text != kGithubApiHost) return err(off_host);
      url = std::move(target);
      continue;
    }
    // A larger body is cut, not refused: the rest is read and dropped, and the total is ignored
    // here.
    auto body = read_counted(**ex, kGithubBodyCap);
    if (!body) return err(std::move(body).error());
    GithubApiResponse r;
    r.status = static_cast<std::uint16_t>(status);
    // The cut can fall inside a multi-byte character, so the text is made valid UTF-8 after it.
    r.body = core::utf8_sanitize(body->kept);
    r.authenticated = token.has_value();
    return r;
  }
  return err("too many GitHub API redirects");
}

}  // namespace qv::web
