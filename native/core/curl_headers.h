// Rules for the request headers a caller may hand to the HTTP layer, and the
// names that carry credentials.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::core {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// RFC 9110 token characters.
bool is_token(std::string_view s);

// A name that is a token and a value without CR, LF or NUL.
bool header_allowed(std::string_view name, std::string_view value);

// Names the HTTP layer sets itself from the request (Host, Content-Length,
// Transfer-Encoding, Connection); a caller's copy is dropped so it cannot
// frame a second request inside the first.
bool is_framing_header(std::string_view name);

// Authorization, Cookie, Proxy-Authorization and the API-key headers of the
// model providers: dropped when a redirect leaves the origin.
bool is_credential_header(std::string_view name);

std::string ascii_lower(std::string_view s);

}  // namespace qv::core
