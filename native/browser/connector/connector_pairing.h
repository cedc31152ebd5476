// The pairing of the Connector extension with this program. Anyone on the
// machine can open a loopback socket and forge Host and Origin headers, so a
// connection only becomes a browser session after both ends proved they
// know one shared secret: the extension's hello carries a nonce, the server
// answers with its own nonce and an HMAC-SHA-256 of both under the secret,
// and the extension answers with the HMAC of the two nonces the other way
// round. Both proofs also cover the port: the server proves the port it
// listens on and the extension checks it against the port it dialled, so a
// process of another user that holds an earlier port of the walk cannot
// relay the exchange to the real server and sit between the two. Every
// message after the exchange is authenticated with a key derived from it
// (`PairedChannel`). The secret lives in the secret store; its one other
// copy is in the extension's service worker file (private to the user).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qv::browser {

// The secret store entry holding the secret as 64 hex digits.
inline constexpr std::string_view kPairingSecretKey = "browser-connector.pairing-secret";
// Nonces and the secret travel as lowercase hex.
inline constexpr std::size_t kNonceHexDigits = 64;

// `bytes` random bytes from getrandom(2), as lowercase hex.
std::string random_hex(std::size_t bytes);

// True for exactly `digits` lowercase hex digits.
bool is_lower_hex(std::string_view text, std::size_t digits);

// HMAC-SHA-256 of `first`, `second`, ":" and the port in decimal under the
// secret (its 64 hex digits name the 32 key bytes), as lowercase hex.
std::string pairing_proof(std::string_view secret_hex, std::string_view first, std::string_view second,
                          std::uint16_t port);

// Compares two proofs in constant time.
bool proofs_match(std::string_view a, std::string_view b);

// The secret: read from the installed secret store, or made and stored
// there on first use; kept in memory once known. Blocks on the store (a
// locked keyring waits for its unlock prompt): call it off the event loop.
// Fails when no store is installed or reachable; nothing is paired then.
core::Result<std::string> connector_pairing_secret();

// The server's answer to a hello: {"type":"welcome","nonce","proof"}, or
// none when the text is no hello with a well-formed nonce. `server_nonce`
// becomes the nonce the server chose.
std::optional<std::string> welcome_for_hello(std::string_view hello_text, std::string_view secret_hex,
                                             std::string& client_nonce, std::string& server_nonce,
                                             std::uint16_t port);

// Whether the text is {"type":"auth","proof"} with the proof over the
// server's nonce followed by the client's and the listening port.
bool auth_is_valid(std::string_view auth_text, std::string_view secret_hex, std::string_view client_nonce,
                   std::string_view server_nonce, std::uint16_t port);

// The key of one paired connection, as 64 hex digits: the HMAC of
// "session:", the extension's nonce, the server's nonce, ":" and the port
// under the secret. Only the two ends of that exchange can know it.
std::string pairing_session_key(std::string_view secret_hex, std::string_view client_nonce,
                                std::string_view server_nonce, std::uint16_t port);

// Which end of a paired connection a message comes from.
enum class PairedEnd : char { Server = 's', Extension = 'e' };

// The tag of the `n`th message (from 1) one end sends: HMAC-SHA-256 under
// the session key of the end's letter, ":", n in decimal, ":" and the text.
std::string message_tag(std::string_view key_hex, PairedEnd from, std::uint64_t n, std::string_view text);

// Every message after the pairing travels as its tag (64 hex digits)
// followed by its text, both ways, and each end counts the messages of
// either direction. A message that was changed, made up, repeated, left
// out, reordered or sent back to its sender does not open: the connection
// then ends.
class PairedChannel {
 public:
  PairedChannel(std::string key_hex, PairedEnd self) : key_(std::move(key_hex)), self_(self) {}
  std::string seal(std::string_view text);
  std::optional<std::string> open(std::string_view message);

 private:
  std::string key_;
  PairedEnd self_;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace qv::browser
