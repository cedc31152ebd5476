// Domain to ASCII for URL hosts: UTS #46 processing with the flags browsers
// use for URLs (non-transitional, no hyphen or DNS-length checks, standard
// ASCII rules off), on top of libidn2, plus the Punycode codec it needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/utf8.h"

namespace qv::core {

// Maps a percent-decoded, UTF-8 host to its ASCII form. An all-ASCII domain
// without "xn--" labels is only lower-cased. Fails with the reason alone
// ("invalid international domain name"); the caller adds its prefix.
// Forbidden code points and emptiness are the caller's checks.
Result<std::string> domain_to_ascii(std::string_view utf8_domain);

// RFC 3492 Punycode on code points (no "xn--" prefix); nullopt on bad input
// or overflow.
std::optional<std::string> punycode_encode(std::u32string_view input);
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace qv::core
