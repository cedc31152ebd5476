/*
 * Decides whether a request may run a command, extracts the command's name and makes the key that
 * requests must carry. A call passes only if view, origin, method and key all match.
 */
#include "host/ipc_trust.h"

#include <sys/random.h>

#include "core/asset_blob.h"
#include "host/asset_table.h"

namespace qv::host {
namespace {

// Reads all bytes without stopping at a mismatch, so the time taken does not tell where the first
// difference lies.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

IpcVerdict judge_ipc_request(const IpcRequestFacts& f, std::string_view expected_key) {
  if (!f.from_main_view || !f.origin || *f.origin != kAppOrigin) return IpcVerdict::Refuse;
  // A preflight carries no custom header values; answering it runs nothing.
  if (f.method == "OPTIONS") return IpcVerdict::Preflight;
  // An empty expected key is refused outright, as an empty sent key would otherwise equal it.
  if (f.method != "POST" || expected_key.empty() || !f.invoke_key || !same_secret(*f.invoke_key, expected_key)) {
    return IpcVerdict::Refuse;
  }
  return IpcVerdict::Call;
}

std::optional<std::string> command_from_path(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string name = percent_decode(path);
  // Checked after decoding, so an encoded slash (%2F) is refused too.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

std::string new_invoke_key() {
  unsigned char buf[32];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop continues from got.
  while (got < sizeof buf) {
    ssize_t n = getrandom(buf + got, sizeof buf - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return core::hex(std::string_view(reinterpret_cast<char*>(buf), sizeof buf));
}

}  // namespace qv::host
