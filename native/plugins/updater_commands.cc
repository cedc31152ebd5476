#include "plugins/updater_commands.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <mutex>

#include "core/args.h"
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
constexpr std::size_t kMaxPackage = 512u << 20;

struct Update {
  std::string version, url, signature;
  std::optional<std::string> package;
};

std::mutex g_mu;
std::map<std::uint64_t, std::shared_ptr<Update>> g_updates;
std::uint64_t g_next = 1;

size_t on_body(char* p, size_t size, size_t n, void* ud) {
  auto* s = static_cast<std::string*>(ud);
  if (s->size() + size * n > kMaxPackage) return 0;
  s->append(p, size * n);
  return size * n;
}

core::Result<std::pair<long, std::string>> http_get(const std::string& url) {
  CURL* h = curl_easy_init();
  if (!h) return core::err("cannot create an HTTP request");
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) return core::err(std::string("update request failed: ") + curl_easy_strerror(rc));
  return std::make_pair(status, std::move(body));
}

// Numeric comparison of dotted versions; a pre-release suffix is ignored.
bool newer(std::string_view a, std::string_view b) {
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
    out.resize(3, 0);
    return out;
  };
  return parts(a) > parts(b);
}

std::shared_ptr<Update> find(std::uint64_t rid) {
  std::lock_guard lock(g_mu);
  auto it = g_updates.find(rid);
  return it == g_updates.end() ? nullptr : it->second;
}

core::Status download(Update& u, const MinisignKey& key) {
  if (u.package) return core::ok_status();
  auto got = http_get(u.url);
  if (!got) return core::err(got.error());
  if (got->first < 200 || got->first >= 300) return core::err("update download failed with status " + std::to_string(got->first));
  if (auto st = verify_minisign(got->second, u.signature, key); !st) return st;
  u.package = std::move(got->second);
  return core::ok_status();
}

core::Status install(Update& u, const MinisignKey& key) {
  if (!u.package) return core::err("the update has not been downloaded");
  if (auto st = verify_minisign(*u.package, u.signature, key); !st) return st;
  auto target = update_target();
  if (!target) return core::err(target.error());
  auto home = core::home_dir();
  if (!home) return core::err(home.error());
  return install_update(*target, *u.package, *home);
}

void on_blocking(CommandCall call, std::function<void(CommandCall&)> work) {
  auto shared = std::make_shared<CommandCall>(std::move(call));
  auto task = [shared, work = std::move(work)] { work(*shared); };
  if (core::Runtime* rt = core::Runtime::current()) rt->spawn_blocking(std::move(task));
  else task();
}

}  // namespace

std::string updater_url(std::string t, std::string_view version) {
  auto replace = [&t](std::string_view name, std::string_view value) {
    for (const std::string& pat : {"{{" + std::string(name) + "}}", "%7B%7B" + std::string(name) + "%7D%7D"}) {
      for (std::size_t at; (at = t.find(pat)) != std::string::npos;) t.replace(at, pat.size(), value);
    }
  };
  replace("current_version", version);
  replace("target", kTarget);
  replace("arch", kArch);
  return t;
}

void register_updater_commands(core::CommandBodies& b, std::string public_key) {
  auto key = std::make_shared<core::Result<MinisignKey>>(parse_minisign_key(public_key));
  b.add_extra("plugin:updater|check", core::CommandKind::Asynchronous, [](CommandCall call) {
    on_blocking(std::move(call), [](CommandCall& c) {
      const std::string url = updater_url(core::service_config().update_endpoint, core::kAppVersion);
      auto got = http_get(url);
      if (!got) return c.reply.reject(got.error());
      if (got->first == 204) return c.reply.resolve(nullptr);
      if (got->first < 200 || got->first >= 300) return c.reply.reject("update check failed with status " + std::to_string(got->first));
      auto parsed = core::parse_json(got->second);
      if (!parsed || !parsed->value.is_object()) return c.reply.reject("the update manifest is not valid JSON");
      const json::object& m = parsed->value.get_object();
      auto text = [](const json::object& o, const char* k) {
        const json::value* v = o.if_contains(k);
        return v && v->is_string() ? std::string(v->get_string()) : std::string();
      };
      auto u = std::make_shared<Update>();
      u->version = text(m, "version");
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
      if (!newer(u->version, core::kAppVersion)) return c.reply.resolve(nullptr);
      std::uint64_t rid;
      {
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
  auto op = [&b, key](const char* name, bool do_download, bool do_install) {
    b.add_extra(std::string("plugin:updater|") + name, core::CommandKind::Asynchronous,
                [key, do_download, do_install](CommandCall call) {
                  on_blocking(std::move(call), [key, do_download, do_install](CommandCall& c) {
                    if (!*key) return c.reply.reject(key->error());
                    auto rid = core::arg_u64(c, "rid");
                    if (!rid) return c.reply.reject(rid.error());
                    auto u = find(*rid);
                    if (!u) return c.reply.reject("unknown update: " + std::to_string(*rid));
                    if (do_download) {
                      if (auto st = download(*u, **key); !st) return c.reply.reject(st.error());
                    }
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
