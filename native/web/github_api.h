// Read access to the GitHub REST API under the user's own token when the
// machine has one (GH_TOKEN, GITHUB_TOKEN, else `gh auth token`). The token
// is only ever sent to the API host, over https.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json.h"
#include "core/result.h"

namespace qv::web {

inline constexpr const char* kGithubApiHost = "api.github.com";
inline constexpr const char* kGithubWebHost = "github.com";
inline constexpr const char* kGithubArchiveHost = "codeload.github.com";

inline constexpr std::uint64_t kGithubBodyCap = 8 * 1024 * 1024;

struct GithubApiResponse {
  std::uint16_t status = 0;
  std::string body;  // at most 8 MiB, decoded lossily as UTF-8
  bool authenticated = false;
};
core::json::object to_json(const GithubApiResponse& r);

// Where the token came from last time: found (kept for the process's life),
// or missed (not looked for again for 600 s).
class GithubTokenCache {
 public:
  explicit GithubTokenCache(core::Clock& clock) : clock_(clock) {}
  // Blocking (it may wait up to 5 s for `gh`); concurrent callers wait for
  // the one lookup and share its outcome.
  std::optional<std::string> token();

 private:
  std::optional<std::string> look_up();
  core::Clock& clock_;
  std::mutex mu_;
  std::optional<std::string> token_;
  std::optional<std::chrono::steady_clock::time_point> missed_at_;
};

// The cache the commands use, on the system clock.
GithubTokenCache& process_github_tokens();

// The path must start with one "/", hold no "://" and be at most 2000 bytes.
// Follows at most two redirects, on the API host only. Blocking.
core::Result<GithubApiResponse> github_api_request(const std::string& path, const std::optional<std::string>& accept,
                                                   GithubTokenCache& tokens);

}  // namespace qv::web
