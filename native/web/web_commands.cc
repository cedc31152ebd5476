/*
 * Binds each web command name to a closure that decodes the JSON arguments, passes the work to a
 * thread that may block, and answers through the call's reply. Decoding happens at once on the
 * calling thread, so malformed arguments are rejected without using a pool thread. The call and
 * its decoded arguments then move together into the job, where a blocking function returns a
 * result that becomes either a resolve or a reject. The network probe is the exception: it has
 * nothing to wait for and answers inline.
 */
#include "web/web_commands.h"

#include <functional>
#include <thread>

#include "core/args.h"
#include "core/runtime.h"
#include "core/thread_name.h"
#include "web/github_api.h"
#include "web/guarded_http.h"
#include "web/repo_download.h"
#include "web/web_reads.h"
#include "web/web_render.h"

namespace qv::web {
namespace {

namespace json = core::json;
using core::arg_field;
using core::CommandCall;
using core::read_args;

// The web commands wait on the network from start to end; they run on the
// blocking pool so the asynchronous threads never wait with them.
void run_blocking(CommandCall call, std::function<void(CommandCall&)> work) {
  // Holding the call through a shared pointer keeps this closure copyable even if a CommandCall
  // can only be moved. The call must outlive this function, because the reply is sent from the
  // job.
  auto job = [call = std::make_shared<CommandCall>(std::move(call)), work = std::move(work)]() mutable { work(*call); };
  // Without a current runtime the job gets a detached thread of its own. Nothing joins that
  // thread, so the job must own all it uses.
  if (core::Runtime* rt = core::Runtime::current()) return rt->spawn_blocking(std::move(job));
  core::spawn_named_thread("web-command", std::move(job)).detach();
}

// Serves results of different types, a string or a JSON object, as long as json::value can be
// built from them. Exactly one of reject and resolve runs.
template <class T>
void answer_json(CommandCall& call, core::Result<T> r) {
  if (!r) return call.reply.reject(std::move(r).error());
  call.reply.resolve(json::value(std::move(*r)));
}

// The bytes are resolved as raw bytes and not as a JSON string, since an image or download need
// not be valid text.
void answer_bytes(CommandCall& call, core::Result<std::string> r) {
  if (!r) return call.reply.reject(std::move(r).error());
  call.reply.resolve_bytes(std::move(*r));
}

// Shared by several commands, each of which lists only the fields it accepts. For web_fetch_image
// timeoutMs is not listed and stays empty. An absent maxBytes selects the callee's default, while
// 0 is a real limit of zero bytes.
struct UrlArgs {
  std::string url;
  std::optional<std::uint64_t> maxBytes;
  std::optional<std::uint64_t> timeoutMs;
};

struct GithubArgs {
  std::string path;
  std::optional<std::string> accept;
};

struct RepoArgs {
  std::string repo;
  std::optional<std::string> gitRef;
};

// The 16-bit port bounds the argument: 70000 is above 65535 and makes decoding fail.
struct ProbeArgs {
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
};

}  // namespace

void register_web_commands(core::CommandBodies& bodies) {
  bodies.add("web_fetch", [](CommandCall call) {
    auto a = read_args<WebFetchArgs>(call, {arg_field("url", &WebFetchArgs::url),
                                            arg_field("allowLocal", &WebFetchArgs::allowLocal),
                                            arg_field("maxBytes", &WebFetchArgs::maxBytes)});
    if (!a) return call.reply.reject(std::move(a).error());
    // The arguments are captured by value because this handler returns before the job runs.
    run_blocking(std::move(call), [a = std::move(*a)](CommandCall& c) { answer_json(c, web_fetch(a)); });
  });
  bodies.add("web_fetch_image", [](CommandCall call) {
    auto a = read_args<UrlArgs>(call, {arg_field("url", &UrlArgs::url), arg_field("maxBytes", &UrlArgs::maxBytes)});
    if (!a) return call.reply.reject(std::move(a).error());
    run_blocking(std::move(call), [a = std::move(*a)](CommandCall& c) { answer_bytes(c, web_fetch_image(a.url, a.maxBytes)); });
  });
  bodies.add("web_fetch_bytes", [](CommandCall call) {
    auto a = read_args<UrlArgs>(call, {arg_field("url", &UrlArgs::url), arg_field("maxBytes", &UrlArgs::maxBytes),
                                       arg_field("timeoutMs", &UrlArgs::timeoutMs)});
    if (!a) return call.reply.reject(std::move(a).error());
    // Both optional limits go on undecided, so guarded_get is the one place that applies defaults
    // and ceilings.
    run_blocking(std::move(call),
                 [a = std::move(*a)](CommandCall& c) { answer_bytes(c, guarded_get(a.url, a.maxBytes, a.timeoutMs)); });
  });
  bodies.add("web_resolve_url", [](CommandCall call) {
    auto a = read_args<UrlArgs>(call, {arg_field("url", &UrlArgs::url)});
    if (!a) return call.reply.reject(std::move(a).error());
    run_blocking(std::move(call), [a = std::move(*a)](CommandCall& c) { answer_json(c, web_resolve_url(a.url)); });
  });
  bodies.add("web_fetch_pdf_text", [](CommandCall call) {
    auto a = read_args<UrlArgs>(call, {arg_field("url", &UrlArgs::url)});
    if (!a) return call.reply.reject(std::move(a).error());
    run_blocking(std::move(call), [a = std::move(*a)](CommandCall& c) { answer_json(c, web_fetch_pdf_text(a.url)); });
  });
  bodies.add("github_api_get", [](CommandCall call) {
    auto a = read_args<GithubArgs>(call, {arg_field("path", &GithubArgs::path), arg_field("accept", &GithubArgs::accept)});
    if (!a) return call.reply.reject(std::move(a).error());
    // The tokens are fetched inside the job, anew for each request. The result needs to_json
    // before it can be resolved, so this command answers by hand instead of through answer_json.
    run_blocking(std::move(call), [a = std::move(*a)](CommandCall& c) {
      auto r = github_api_request(a.path, a.accept, process_github_tokens());
      if (!r) return c.reply.reject(std::move(r).error());
      c.reply.resolve(to_json(*r));
    });
  });
  bodies.add("repo_download", [](CommandCall call) {
    auto a = read_args<RepoArgs>(call, {arg_field("repo", &RepoArgs::repo), arg_field("gitRef", &RepoArgs::gitRef)});
    if (!a) return call.reply.reject(std::move(a).error());
    run_blocking(std::move(call), [a = std::move(*a)](CommandCall& c) { answer_json(c, repo_download(a.repo, a.gitRef)); });
  });
  bodies.add("web_render_dom", [](CommandCall call) {
    auto a = read_args<UrlArgs>(call, {arg_field("url", &UrlArgs::url)});
    if (!a) return call.reply.reject(std::move(a).error());
    run_blocking(std::move(call), [a = std::move(*a)](CommandCall& c) { answer_json(c, web_render_dom(a.url)); });
  });
  // This platform has no per-application local-network permission.
  bodies.add("local_network_probe", [](CommandCall call) {
    // The port is decoded for its range check alone and does not appear in the reply. An absent
    // host is answered as an empty string, not as null.
    auto a = read_args<ProbeArgs>(call, {arg_field("host", &ProbeArgs::host), arg_field("port", &ProbeArgs::port)});
    if (!a) return call.reply.reject(std::move(a).error());
    json::object out;
    out["state"] = "unsupported";
    out["host"] = a->host.value_or("");
    call.reply.resolve(std::move(out));
  });
}

}  // namespace qv::web
