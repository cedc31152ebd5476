#include "model/fetch_meta.h"

#include "core/json.h"
#include "core/service_config.h"

namespace qv::model {

namespace json = qv::core::json;

std::optional<FetchMeta> parse_fetch_meta(std::string_view text) {
  auto parsed = qv::core::parse_json(text);
  if (!parsed || !parsed->duplicates.empty() || !parsed->value.is_object()) return std::nullopt;
  const json::object& o = parsed->value.get_object();
  FetchMeta m;
  auto text_of = [&o](std::string_view key, std::string& out) {
    const json::value* v = o.if_contains(key);
    if (!v || !v->is_string()) return false;
    out = std::string(v->get_string());
    return true;
  };
  auto optional_text = [&o](std::string_view key, std::optional<std::string>& out) {
    const json::value* v = o.if_contains(key);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = std::string(v->get_string());
    return true;
  };
  if (!text_of("id", m.id) || !text_of("url", m.url) || !text_of("method", m.method)) return std::nullopt;
  if (!optional_text("gateway", m.gateway) || !optional_text("auth", m.auth)) return std::nullopt;
  if (const json::value* h = o.if_contains("headers")) {
    if (!h->is_array()) return std::nullopt;
    for (const json::value& pair : h->get_array()) {
      if (!pair.is_array() || pair.get_array().size() != 2) return std::nullopt;
      const auto& a = pair.get_array();
      if (!a[0].is_string() || !a[1].is_string()) return std::nullopt;
      m.headers.emplace_back(std::string(a[0].get_string()), std::string(a[1].get_string()));
    }
  }
  return m;
}

std::optional<std::string> fetch_body(const qv::core::CommandArgs& args) {
  if (args.is_bytes()) return args.bytes();
  const json::value& v = args.root();
  if (v.is_null()) return std::string();
  if (!v.is_array()) return std::nullopt;
  std::string out;
  for (const json::value& b : v.get_array()) {
    std::int64_t n = -1;
    if (b.is_int64()) n = b.get_int64();
    else if (b.is_uint64() && b.get_uint64() <= 255) n = static_cast<std::int64_t>(b.get_uint64());
    if (n < 0 || n > 255) return std::nullopt;
    out.push_back(static_cast<char>(n));
  }
  return out;
}

std::vector<std::string> model_fetch_allowed_prefixes() {
  const qv::core::ServiceConfig c = qv::core::service_config();
  std::vector<std::string> out;
  auto add = [&out](const std::string& origin) {
    if (origin.empty()) return;
    std::string p = origin + "/";
    for (const auto& e : out) {
      if (e == p) return;
    }
    out.push_back(std::move(p));
  };
  add(c.prod_origin);
  add(c.overridden ? std::string() : "https://" + c.api_host);
  add(c.local_origin);
  // The loopback development server by name as well as by address.
  if (const std::string lo = "http://127.0.0.1:"; c.local_origin.starts_with(lo)) {
    add("http://localhost:" + c.local_origin.substr(lo.size()));
  }
  add(c.dev_origin);
  return out;
}

}  // namespace qv::model
