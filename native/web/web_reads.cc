/*
 * Fetches pages, images and PDF text from URLs given by callers, and finds where a link leads.
 * Each read first checks the URL, then goes through the guarded client, which follows redirects
 * and checks the hosts; link resolution walks the hops itself so that it can use HEAD. Status and
 * Content-Type are judged before a body is read, and the body is counted against a cap. Failures
 * come back as error results, and the functions share no state of their own.
 */
#include "web/web_reads.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "core/command_error.h"
#include "core/fs.h"
#include "core/process_fd.h"
#include "web/guarded_http.h"
#include "web/page_text.h"
#include "web/temp_names.h"
#include "workspace/pdf_text.h"

namespace qv::web {

namespace json = core::json;
using core::CommandErrorCode;
using core::coded_error;
using core::err;

namespace {

// Used only when the server sent no Content-Type. Text such as "  <p>hi</p>" counts as HTML, while
// blank text does not.
bool starts_with_blank_then_lt(std::string_view text) {
  const std::string_view t = core::trim_unicode_white_space(text);
  // Only leading white space counts; trimming both ends is harmless for a
  // test of the first character.
  return !t.empty() && t.front() == '<';
}

}  // namespace

core::Result<json::object> web_fetch(const WebFetchArgs& args) {
  // A caller can lower the cap but not raise it: a maxBytes above kDefaultCap is cut down to it,
  // and 0 stays 0.
  const std::uint64_t cap = args.maxBytes ? std::min(*args.maxBytes, kDefaultCap) : kDefaultCap;
  auto url = check_fetch_url(args.url);
  if (!url) return err(std::move(url).error());
  auto client = web_http_client();
  if (!client) return err(std::move(client).error());
  LoopOptions options;
  options.headers = {{"Accept", kPageAccept}, {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"}};
  options.allow_local = args.allowLocal.value_or(false);
  // A redirect to another host is handed back to the caller instead of being followed.
  options.stop_cross_host = true;
  auto outcome = guarded_loop(*client, *url, options);
  if (!outcome) return err(std::move(outcome).error());

  json::object out;
  // This is the URL after checking, so it can differ from the argument: an http address is
  // reported as https.
  out["url"] = url->href();
  out["finalUrl"] = outcome->url.href();
  out["status"] = outcome->response->status();
  // The fetch stopped at a redirect, so there is no page to describe. The fields are still filled
  // in, which gives callers one record shape for both outcomes.
  if (outcome->cross_host) {
    out["contentType"] = "";
    out["body"] = "";
    out["bytes"] = 0;
    out["truncated"] = false;
    out["isHtml"] = false;
    out["crossHostRedirect"] = outcome->cross_host->href();
    return out;
  }
  const std::string content_type = outcome->response->clean_header("content-type").value_or("");
  // Must come before the body is read, so that a large binary is refused on its header alone.
  if (!classify_content_type(content_type)) {
    return err(coded_error(CommandErrorCode::NOT_SUPPORTED,
                           "not text content (Content-Type: " + content_type +
                               "); this tool only reads web pages and text. Download binaries with run_shell instead"));
  }
  // Two numbers matter from here on: kept holds at most cap bytes, while total counts the whole
  // body.
  auto body = read_counted(*outcome->response, cap);
  if (!body) return err(std::move(body).error());
  std::string text = decode_page_text(body->kept, content_type);
  const std::string lower_type = core::ascii_lower(content_type);
  // A declared type decides when there is one, so text/plain that begins with "<" is not HTML.
  // This has to run before text is moved into the result.
  const bool is_html = lower_type.find("html") != std::string::npos ||
                       (content_type.empty() && starts_with_blank_then_lt(text));
  out["contentType"] = content_type;
  out["body"] = std::move(text);
  out["bytes"] = body->total;
  // A body of exactly cap bytes is complete and not truncated.
  out["truncated"] = body->total > cap;
  out["isHtml"] = is_html;
  out["crossHostRedirect"] = nullptr;
  return out;
}

// A body over the cap is an error here, not a shortened result as in web_fetch.
core::Result<std::string> web_fetch_image(const std::string& url, std::optional<std::uint64_t> max_bytes) {
  const std::uint64_t cap = max_bytes ? std::min(*max_bytes, kLargestCap) : kLargestCap;
  auto checked = check_fetch_url(url);
  if (!checked) return err(std::move(checked).error());
  auto client = web_http_client();
  if (!client) return err(std::move(client).error());
  LoopOptions options;
  options.headers = {{"Accept", "image/*"}};
  auto outcome = guarded_loop(*client, std::move(*checked), options);
  if (!outcome) return err(std::move(outcome).error());
  const std::string content_type = outcome->response->clean_header("content-type").value_or("");
  if (!is_image_content_type(content_type)) {
    return err(coded_error(CommandErrorCode::NOT_SUPPORTED,
                           "not image content (Content-Type: " + (content_type.empty() ? "unknown" : content_type) + ")"));
  }
  auto body = read_counted(*outcome->response, cap);
  if (!body) return err(std::move(body).error());
  // Tested before the size, so an empty answer gets its own message whatever the cap.
  if (body->total == 0) return err("the image response is empty");
  if (body->total > cap) {
    return err("image is too large (" + mb_one_decimal(body->total) + " MB, limit " + mb_whole(cap) + " MB)");
  }
  return std::move(body->kept);
}

// Follows redirects by hand, one guarded hop at a time, and returns the last URL reached. Problems
// with the connection or the target are errors; a final status such as 404 is not.
core::Result<std::string> web_resolve_url(const std::string& url) {
  auto checked = check_fetch_url(url);
  if (!checked) return err(std::move(checked).error());
  auto client = web_http_client();
  if (!client) return err(std::move(client).error());
  core::Url current = std::move(*checked);
  const core::HeaderList accept = {{"Accept", kPageAccept}};
  core::HeaderList ranged = accept;
  // Asks for the first byte only, for servers that refuse HEAD.
  ranged.emplace_back("Range", "bytes=0-0");
  // With kMaxRedirects at 10 this visits up to eleven URLs; the GET fallback does not use up a
  // turn.
  for (int request = 0; request <= kMaxRedirects; ++request) {
    auto ex = guarded_hop(*client, current, "HEAD", accept, false);
    if (!ex) return err(std::move(ex).error());
    // Some servers answer HEAD with 405 yet serve GET. The second answer replaces the first and is
    // the one judged below.
    if ((*ex)->status() < 200 || (*ex)->status() > 399) {
      ex = guarded_hop(*client, current, "GET", ranged, false);
      if (!ex) return err(std::move(ex).error());
    }
    const long status = (*ex)->status();
    if (status < 300 || status > 399) return current.href();
    auto location = (*ex)->clean_header("location");
    if (!location) return current.href();
    // A relative Location is resolved against the current URL, so current may change only after
    // parsing has succeeded.
    auto target = core::parse_url(*location, &current);
    if (!target) return err("redirect target cannot be parsed: " + std::string(core::url_error_reason(target.error())));
    current = upgrade_to_https(std::move(target).value());
  }
  // Reached when the last permitted hop still redirects; its target is returned without having
  // been requested.
  return current.href();
}

core::Result<json::object> web_fetch_pdf_text(const std::string& url) {
  auto body = guarded_get(url, kLargestCap, 60000);
  if (!body) return err(std::move(body).error());
  // The signature decides, not the Content-Type, since PDFs are often served with a generic type.
  if (body->size() < 4 || !body->starts_with("%PDF")) {
    return err(coded_error(CommandErrorCode::INVALID_ARGUMENT, "the response is not a PDF"));
  }
  const std::string path = (temp_folder() / ("quorvik-pdf-" + unique_stamp() + ".pdf")).string();
  {
    // O_EXCL fails if the name already exists, even as a link, and mode 0600 keeps other users
    // from reading the file. The inner scope closes the descriptor before the file is parsed.
    core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return err("failed to write a temp file: " + core::io_error_text(errno));
    if (!core::write_all_fd(fd.get(), *body)) {
      // Saved first, because unlink may overwrite errno.
      const int e = errno;
      ::unlink(path.c_str());
      return err("failed to write a temp file: " + core::io_error_text(e));
    }
  }
  // The file is removed before the result is examined, so both a success and a failed extraction
  // leave nothing behind.
  auto text = workspace::pdf_text(path);
  ::unlink(path.c_str());
  if (!text) return err(std::move(text).error());
  json::object out;
  out["text"] = std::string(core::trim_unicode_white_space(*text));
  // The size of the downloaded PDF, not of the extracted text.
  out["bytes"] = static_cast<std::uint64_t>(body->size());
  return out;
}

}  // namespace qv::web
