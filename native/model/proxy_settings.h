// The application-wide proxy: the user's override, else the proxy
// environment variables, else none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace qv::model {

// Nothing, or the coded INVALID_ARGUMENT text.
std::optional<std::string> check_proxy_url(std::string_view url);

std::optional<std::string> env_proxy_url();
std::optional<std::string> effective_proxy_url();

// Sets (or with nothing, clears) the override after trimming; the coded
// check text on refusal.
qv::core::Status set_proxy_override(const std::optional<std::string>& url);

// The `ProxyStatus` record; a password inside a URL is shown as "***".
qv::core::json::object proxy_status();

// Unicode white space trimmed at both ends.
std::string trim_unicode(std::string_view s);

// "scheme://user:***@host" for a URL that carries a password.
std::string mask_proxy_password(std::string_view url);

}  // namespace qv::model
