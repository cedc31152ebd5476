#include "model/model_commands.h"

#include <array>

#include "core/args.h"
#include "core/command_error.h"
#include "model/gateway_registry.h"
#include "model/proxy_settings.h"
#include "model/risk_profile.h"

namespace qv::model {
namespace {

namespace json = qv::core::json;
using qv::core::CommandCall;
using qv::core::FieldSpec;
using qv::core::RecordContext;
using qv::core::Result;

std::optional<std::string> decode_proxy_choice(const json::value& v, const RecordContext& ctx, ProxyChoice& out) {
  if (!v.is_object()) return qv::core::invalid_type(v, "internally tagged enum ProxyChoice");
  const json::object& o = v.get_object();
  const json::value* mode = o.if_contains("mode");
  if (!mode) return std::string("missing field `mode`");
  if (ctx.repeated("mode")) return std::string("duplicate field `mode`");
  if (!mode->is_string()) return qv::core::invalid_type(*mode, "variant identifier");
  const std::string m(mode->get_string());
  if (m == "inherit") out.mode = ProxyChoice::Mode::Inherit;
  else if (m == "direct") out.mode = ProxyChoice::Mode::Direct;
  else if (m == "custom") {
    out.mode = ProxyChoice::Mode::Custom;
    const json::value* url = o.if_contains("url");
    if (!url) return std::string("missing field `url`");
    if (ctx.repeated("url")) return std::string("duplicate field `url`");
    auto s = qv::core::decode_string(*url);
    if (!s) return std::move(s).error();
    out.url = std::move(*s);
  } else {
    return "unknown variant `" + m + "`, expected one of `inherit`, `direct`, `custom`";
  }
  return std::nullopt;
}

Result<GatewayRoute> decode_route(const json::value& v, const RecordContext& ctx) {
  GatewayRoute r;
  const std::array<FieldSpec, 3> fields{{
      qv::core::record_field("id", true, r, &GatewayRoute::id),
      qv::core::record_field("bases", true, r, &GatewayRoute::bases),
      {"proxy", true,
       [&r](const json::value& x, const RecordContext& c) { return decode_proxy_choice(x, c, r.proxy); }},
  }};
  if (auto reason = qv::core::decode_record(v, ctx, "GatewayRoute", fields)) return qv::core::err(std::move(*reason));
  return r;
}

// The arguments of the gateway and proxy commands.
struct GatewayArgs {
  std::string id;
  std::string url;  // gateway_auth
  std::string key;  // gateway_key_set
};

struct ProxyOverrideArgs {
  std::optional<std::string> url;
};

json::object hint_record(const KeyHint& h) {
  json::object o;
  o["present"] = h.present;
  o["hint"] = h.hint ? json::value(*h.hint) : json::value(nullptr);
  return o;
}

}  // namespace

void register_model_commands(qv::core::CommandBodies& bodies, ModelCommandDeps deps) {
  register_model_fetch_commands(bodies, deps.fetch);
  GatewayRegistry* reg = deps.fetch.gateways;
  auto secrets = deps.secrets;

  bodies.add("gateway_sync", [reg, secrets](CommandCall call) {
    qv::core::Decoder<std::vector<GatewayRoute>> list = [](const json::value& v, const RecordContext& ctx) {
      return qv::core::decode_list<GatewayRoute>(v, ctx, decode_route);
    };
    auto routes = qv::core::read_arg(call, "routes", list);
    if (!routes) return call.reply.reject(std::move(routes).error());
    auto store = secrets();
    if (auto s = gateway_sync(*reg, store.get(), *routes); !s) return call.reply.reject(std::move(s).error());
    call.reply.resolve(nullptr);
  });
  bodies.add("gateway_auth", [](CommandCall call) {
    auto args = qv::core::read_args<GatewayArgs>(
        call, {qv::core::arg_field("id", &GatewayArgs::id), qv::core::arg_field("url", &GatewayArgs::url)});
    if (!args) return call.reply.reject(std::move(args).error());
    call.reply.reject(qv::core::coded_error(qv::core::CommandErrorCode::NOT_SUPPORTED,
                                            "gateway keys are injected by model_fetch and never returned to the webview"));
  });
  bodies.add("gateway_key_set", [reg, secrets](CommandCall call) {
    auto args = qv::core::read_args<GatewayArgs>(
        call, {qv::core::arg_field("id", &GatewayArgs::id), qv::core::arg_field("key", &GatewayArgs::key)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto store = secrets();
    auto r = gateway_key_set(*reg, store.get(), args->id, args->key);
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(hint_record(*r));
  });
  bodies.add("gateway_key_delete", [reg, secrets](CommandCall call) {
    auto args = qv::core::read_args<GatewayArgs>(call, {qv::core::arg_field("id", &GatewayArgs::id)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto store = secrets();
    if (auto s = gateway_key_delete(*reg, store.get(), args->id); !s) return call.reply.reject(std::move(s).error());
    call.reply.resolve(nullptr);
  });
  bodies.add("gateway_key_status", [reg, secrets](CommandCall call) {
    auto args = qv::core::read_args<GatewayArgs>(call, {qv::core::arg_field("id", &GatewayArgs::id)});
    if (!args) return call.reply.reject(std::move(args).error());
    auto store = secrets();
    auto r = gateway_key_status(*reg, store.get(), args->id);
    if (!r) return call.reply.reject(std::move(r).error());
    call.reply.resolve(hint_record(*r));
  });

  bodies.add("net_proxy_status", [](CommandCall call) { call.reply.resolve(proxy_status()); });
  bodies.add("net_proxy_set_override", [](CommandCall call) {
    auto args = qv::core::read_args<ProxyOverrideArgs>(call, {qv::core::arg_field("url", &ProxyOverrideArgs::url)});
    if (!args) return call.reply.reject(std::move(args).error());
    if (auto s = set_proxy_override(args->url); !s) return call.reply.reject(std::move(s).error());
    call.reply.resolve(proxy_status());
  });

  bodies.add("collect_native_risk", [](CommandCall call) {
    call.reply.resolve(risk_profile_record(collect_native_risk()));
  });
}

}  // namespace qv::model
