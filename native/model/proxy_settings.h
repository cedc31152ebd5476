// The commands' view of the application-wide proxy, which lives in core:
// the check of an address a user gives, the override and the status record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/curl_proxy.h"
#include "core/json.h"
#include "core/result.h"

namespace qv::model {

// Nothing, or the coded INVALID_ARGUMENT text.
std::optional<std::string> check_proxy_url(std::string_view url);

using qv::core::clear_client_cache;
using qv::core::client_for_proxy;
using qv::core::effective_proxy_url;
using qv::core::env_proxy_url;
using qv::core::cached_client_count;
using qv::core::set_test_ca_file;

// Sets (or with nothing, clears) the override after trimming; the coded
// check text on refusal.
qv::core::Status set_proxy_override(const std::optional<std::string>& url);

// The `ProxyStatus` record; a password inside a URL is shown as "***".
qv::core::json::object proxy_status();

// "scheme://user:***@host" for a URL that carries a password.
std::string mask_proxy_password(std::string_view url);

}  // namespace qv::model
