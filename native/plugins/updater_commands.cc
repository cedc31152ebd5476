/*
 * Asks the update service for a newer release, downloads its package and hands it to the
 * installer. check turns the manifest into an Update kept in g_updates and answers with its id;
 * download and install look the record up by that id, so check has to come first, and install
 * needs the package that a download stored in the record. The package is verified against the
 * public key before it is stored and again before it is installed. The handlers do their work
 * through on_blocking and answer through the call's reply.
 */
#include "plugins/updater_commands.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/app_host.h"
#include "core/args.h"
#include "core/curl_fetch.h"
#include "core/curl_proxy.h"
#include "core/data_dirs.h"
#include "core/json.h"
#include "core/runtime.h"
#include "core/service_config.h"
#include "plugins/updater_install.h"
#include "plugins/updater_minisign.h"

namespace qv::plugins {

const char* const kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUIxNUJDQkI3Mjk3RjFFRApSV1R0OFpkeXU3d1ZtNzJrLzM3N3JjYzMy"
    "dDNxaFBtSjhHdHcyd3FTK1M2VVJhcUVNeXQ2eG5PTwo=";

namespace {

namespace json = boost::json;
using core::CommandCall;

constexpr std::string_view kTarget = "linux";
constexpr std::string_view kArch = "x86_64";
// 512 × 2^20 = 536,870,912 bytes. updater_get passes this limit for the manifest as well as the
// package.
constexpr std::size_t kMaxPackage = 512u << 20;

// Filled by check. package stays empty until download has verified the body, so a value there
// means the signature matched.
struct Update {
  std::string version, url, signature;
  core::HeaderList headers;  // given to check, sent with the download too
  std::optional<std::string> package;
};

std::mutex g_mu;
// Held by shared_ptr so that a handler can go on using its record after g_mu is released.
std::map<std::uint64_t, std::shared_ptr<Update>> g_updates;
std::uint64_t g_next = 1;

// Numeric comparison of dotted versions; a pre-release suffix is ignored.
bool newer(std::string_view a, std::string_view b) {
  // Turns a version into three numbers: "v1.5.1-beta" gives {1,5,1}, so it counts as equal to
  // 1.5.1. A part without leading digits counts as 0.
  auto parts = [](std::string_view v) {
    if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
    std::vector<long> out;
    std::size_t i = 0;
    while (i < v.size() && out.size() < 3) {
      long n = 0;
      while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) n = n * 10 + (v[i++] - '0');
      out.push_back(n);
      if (i < v.size() && v[i] == '.') ++i;
      else break;
    }
    // Pads short versions, so "2" equals "2.0.0" and is not taken as newer or older.
    out.resize(3, 0);
    return out;
  };
  // Vectors compare element by element: {1,10,0} is above {1,9,3}, which a text comparison would
  // get wrong.
  return parts(a) > parts(b);
}

// Returns null for an unknown id; the handler turns that into a rejection.
std::shared_ptr<Update> find(std::uint64_t rid) {
  std::lock_guard lock(g_mu);
  auto it = g_updates.find(rid);
  return it == g_updates.end() ? nullptr : it->second;
}

core::Status download(Update& u, const MinisignKey& key, const core::HttpProgress& progress) {
  // A repeated download succeeds without a request, so it reports no start or chunks.
  if (u.package) return core::ok_status();
  auto got = updater_get(u.url, u.headers, progress);
  if (!got) return core::err(got.error());
  // updater_get also succeeds for answers such as 404, so the status has to be checked before the
  // body is taken for a package.
  if (got->head.status < 200 || got->head.status >= 300) {
    return core::err("update download failed with status " + std::to_string(got->head.status));
  }
  // The body is stored only after this check; install and the early return above both rely on that
  // order.
  if (auto st = verify_minisign(got->body, u.signature, key); !st) return st;
  u.package = std::move(got->body);
  return core::ok_status();
}

// [[name, value], ...] as the page's Headers entries give them.
core::Result<core::HeaderList> decode_headers(const json::value& v, const core::RecordContext& ctx) {
  auto pairs = core::decode_list<std::pair<std::string, std::string>>(
      v, ctx, [](const json::value& e, const core::RecordContext&) -> core::Result<std::pair<std::string, std::string>> {
        if (!e.is_array() || e.get_array().size() != 2 || !e.get_array()[0].is_string() || !e.get_array()[1].is_string()) {
          return core::err(core::invalid_type(e, "a [name, value] pair of strings"));
        }
        std::string name(e.get_array()[0].get_string()), value(e.get_array()[1].get_string());
        // One refused pair fails the whole list, whereas the framing headers below are dropped
        // without an error.
        if (!core::header_allowed(name, value)) return core::err("invalid header: " + name);
        return std::make_pair(std::move(name), std::move(value));
      });
  if (!pairs) return core::err(std::move(pairs).error());
  std::erase_if(*pairs, [](const auto& h) { return core::is_framing_header(h.first); });
  return pairs;
}

// The signature, the target and the home folder are all settled before install_update is called,
// so a failure in any of them ends the call with nothing installed.
core::Status install(Update& u, const MinisignKey& key) {
  if (!u.package) return core::err("the update has not been downloaded");
  if (auto st = verify_minisign(*u.package, u.signature, key); !st) return st;
  auto target = update_target();
  if (!target) return core::err(target.error());
  auto home = core::home_dir();
  if (!home) return core::err(home.error());
  return install_update(*target, *u.package, *home);
}

// Moves the call into a shared_ptr so that the task can be copied, as std::function requires,
// without copying the call itself.
void on_blocking(CommandCall call, std::function<void(CommandCall&)> work) {
  auto shared = std::make_shared<CommandCall>(std::move(call));
  auto task = [shared, work = std::move(work)] { work(*shared); };
  // Without a current runtime the work runs on the calling thread and is finished when this
  // function returns.
  if (core::Runtime* rt = core::Runtime::current()) rt->spawn_blocking(std::move(task));
  else task();
}

}  // namespace

core::Result<core::HttpWholeResponse> updater_get(const std::string& url, const core::HeaderList& headers,
                                                 const core::HttpProgress& progress) {
  auto parsed = core::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return core::err("update request failed: not an http(s) URL: " + url);
  }
  auto client = core::client_for_proxy(core::effective_proxy_url());
  if (!client) return core::err("update request failed: " + client.error());
  core::HttpRequest req;
  // Read before parsed is moved into the request on the next line. The redirect check needs the
  // scheme of the first URL, not that of the latest hop.
  const bool secure = parsed->scheme == "https";
  req.url = std::move(*parsed);
  req.method = "GET";
  req.headers = headers;
  // The update service is never this machine: everything goes through the
  // proxy the user set, loopback included.
  req.no_proxy = "";
  req.max_redirects = 5;
  // A package fetched over https never continues over plain http.
  req.redirect_check = [secure](const core::Url& to) -> std::optional<std::string> {
    if (secure && to.scheme != "https") return "update request failed: redirect to a plain http URL refused: " + to.href();
    return std::nullopt;
  };
  auto got = core::fetch_whole(*client, std::move(req), kMaxPackage, progress);
  if (!got) {
    const std::string& text = got.error();
    // The redirect check's own text already has the prefix, so it is passed on unchanged to avoid
    // repeating it.
    if (text.starts_with("update request failed: ")) return got;
    return core::err("update request failed: " + text);
  }
  return got;
}

// Works on its own copy of the template. "/{{target}}/{{arch}}/{{current_version}}" with version
// "1.5.1" becomes "/linux/x86_64/1.5.1".
std::string updater_url(std::string t, std::string_view version) {
  auto replace = [&t](std::string_view name, std::string_view value) {
    for (const std::string& pat : {"{{" + std::string(name) + "}}", "%7B%7B" + std::string(name) + "%7D%7D"}) {
      // The search starts over from the beginning after each replacement, so a value must not
      // contain its own placeholder or the loop would not end.
      for (std::size_t at; (at = t.find(pat)) != std::string::npos;) t.replace(at, pat.size(), value);
    }
  };
  replace("current_version", version);
  replace("target", kTarget);
  replace("arch", kArch);
  return t;
}

void register_updater_commands(core::CommandBodies& b, std::string public_key) {
  // Parsed once and shared by the handlers. A key that does not parse does not stop the
  // registration: check still works, while download and install reject with the parse error.
  auto key = std::make_shared<core::Result<MinisignKey>>(parse_minisign_key(public_key));
  b.add_extra("plugin:updater|check", core::CommandKind::Asynchronous, [](CommandCall call) {
    on_blocking(std::move(call), [](CommandCall& c) {
      auto headers = core::read_optional_arg<core::HeaderList>(c, "headers", decode_headers);
      if (!headers) return c.reply.reject(headers.error());
      const std::string url = updater_url(core::service_config().update_endpoint, core::kAppVersion);
      auto got = updater_get(url, headers->value_or(core::HeaderList{}));
      if (!got) return c.reply.reject(got.error());
      // Tested before the 2xx range, which includes 204; its empty body would otherwise be
      // rejected as invalid JSON.
      if (got->head.status == 204) return c.reply.resolve(nullptr);
      if (got->head.status < 200 || got->head.status >= 300) {
        return c.reply.reject("update check failed with status " + std::to_string(got->head.status));
      }
      auto parsed = core::parse_json(got->body);
      if (!parsed || !parsed->value.is_object()) return c.reply.reject("the update manifest is not valid JSON");
      const json::object& m = parsed->value.get_object();
      // A missing field and one of the wrong type both become an empty string, so the single check
      // for empty fields further down covers both.
      auto text = [](const json::object& o, const char* k) {
        const json::value* v = o.if_contains(k);
        return v && v->is_string() ? std::string(v->get_string()) : std::string();
      };
      auto u = std::make_shared<Update>();
      u->headers = headers->value_or(core::HeaderList{});
      u->version = text(m, "version");
      // url and signature may stand at the top level or under platforms["linux-x86_64"]. Once
      // platforms is an object, the top level is no longer a fallback for them. The version comes
      // from the top level in both forms.
      const json::object* platform = &m;
      if (const json::value* ps = m.if_contains("platforms"); ps && ps->is_object()) {
        const json::value* p = ps->get_object().if_contains(std::string(kTarget) + "-" + std::string(kArch));
        if (!p || !p->is_object()) return c.reply.reject("the update manifest has no entry for linux-x86_64");
        platform = &p->get_object();
      }
      u->url = text(*platform, "url");
      u->signature = text(*platform, "signature");
      if (u->version.empty() || u->url.empty() || u->signature.empty()) {
        return c.reply.reject("the update manifest lacks version, url or signature");
      }
      // An equal or older version answers null, just like a 204, and no record is stored.
      if (!newer(u->version, core::kAppVersion)) return c.reply.resolve(nullptr);
      std::uint64_t rid;
      {
        // The lock covers only the id and the insertion; the answer is built after it is released.
        std::lock_guard lock(g_mu);
        rid = g_next++;
        g_updates[rid] = u;
      }
      json::object out;
      out["rid"] = rid;
      out["currentVersion"] = core::kAppVersion;
      out["version"] = u->version;
      out["date"] = m.contains("pub_date") ? m.at("pub_date") : json::value(nullptr);
      out["body"] = m.contains("notes") ? m.at("notes") : json::value(nullptr);
      out["rawJson"] = m;
      c.reply.resolve(std::move(out));
    });
  });
  // Builds the three operations from two flags. b is captured by reference because op runs only
  // during registration, while the handlers outlive it and so hold key by value.
  auto op = [&b, key](const char* name, bool do_download, bool do_install) {
    b.add_extra(std::string("plugin:updater|") + name, core::CommandKind::Asynchronous,
                [key, do_download, do_install](CommandCall call) {
                  on_blocking(std::move(call), [key, do_download, do_install](CommandCall& c) {
                    if (!*key) return c.reply.reject(key->error());
                    auto rid = core::arg_u64(c, "rid");
                    if (!rid) return c.reply.reject(rid.error());
                    auto u = find(*rid);
                    if (!u) return c.reply.reject("unknown update: " + std::to_string(*rid));
                    auto on_event = core::arg_optional_string(c, "onEvent");
                    if (!on_event) return c.reply.reject(on_event.error());
                    // Checked before any request, so a bad event name fails the call without
                    // starting a download.
                    if (*on_event && !core::valid_event_name(**on_event)) {
                      return c.reply.reject("invalid event name: " + **on_event);
                    }
                    // Download progress as the page's updater client reads it, on the event it named.
                    auto report = [&c, name = on_event->value_or("")](const char* kind, json::value data) {
                      if (name.empty() || !c.app) return;
                      json::object e;
                      e["event"] = kind;
                      if (!data.is_null()) e["data"] = std::move(data);
                      c.app->emit(name, std::move(e));
                    };
                    if (do_download) {
                      core::HttpProgress progress;
                      progress.started = [&report](std::optional<std::uint64_t> length) {
                        json::object d;
                        // An unknown length is sent as null, so the page has to cope without a
                        // total.
                        d["contentLength"] = length ? json::value(*length) : json::value(nullptr);
                        report("Started", std::move(d));
                      };
                      progress.chunk = [&report](std::size_t n) {
                        json::object d;
                        d["chunkLength"] = n;
                        report("Progress", std::move(d));
                      };
                      if (auto st = download(*u, **key, progress); !st) return c.reply.reject(st.error());
                      // Sent only once the signature has been accepted, and also when the package
                      // was already there from an earlier download.
                      report("Finished", nullptr);
                    }
                    // In download_and_install this is reached only after a successful download, so
                    // the package is present; a plain install without one is rejected inside
                    // install.
                    if (do_install) {
                      if (auto st = install(*u, **key); !st) return c.reply.reject(st.error());
                    }
                    c.reply.resolve(nullptr);
                  });
                });
  };
  op("download", true, false);
  op("install", false, true);
  op("download_and_install", true, true);
}

}  // namespace qv::plugins
