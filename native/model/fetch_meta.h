// The request record of `model_fetch_start` and its body payload.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_call.h"
#include "core/curl_headers.h"
#include "core/result.h"

namespace qv::model {

struct FetchMeta {
  std::string id;
  std::string url;
  std::string method;
  qv::core::HeaderList headers;
  std::optional<std::string> gateway;
  std::optional<std::string> auth;
};

// Nothing for a malformed record (the reason is not shown).
std::optional<FetchMeta> parse_fetch_meta(std::string_view text);

// Raw bytes, JSON null (empty) or an array of byte values.
std::optional<std::string> fetch_body(const qv::core::CommandArgs& args);

// The destinations a request without a gateway may reach, from the service
// configuration; each an origin followed by "/".
std::vector<std::string> model_fetch_allowed_prefixes();

}  // namespace qv::model
