// One shared HTTP client per proxy key, so requests through the same proxy
// reuse their open connections.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/curl_stream.h"
#include "core/result.h"

namespace qv::model {

inline constexpr std::size_t kMaxCachedClients = 8;

// The key is the proxy URL exactly as given, or none for direct.
qv::core::Result<std::shared_ptr<qv::core::HttpClient>> client_for_proxy(const std::optional<std::string>& proxy);

std::size_t cached_client_count();
// Drops every cached client (streams keep theirs).
void clear_client_cache();

// A certificate authority file that clients built afterwards verify servers
// against (empty: the system's store); only tests set it.
void set_test_ca_file(std::string path);

}  // namespace qv::model
