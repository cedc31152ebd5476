/*
 * Implements the pairing handshake and the message authentication that follows it, all built on
 * one keyed hash over hex text. A hello is checked and answered with a welcome that fills in both
 * nonces; the same nonces then verify the auth message and derive the session key. PairedChannel
 * uses that key to tag each message with its direction and number, so both ends must handle
 * messages strictly in order.
 */
#include "browser/connector/connector_pairing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <boost/json.hpp>

#include <cstdio>
#include <mutex>

#include "core/secret_store.h"

namespace qv::browser {

namespace json = boost::json;

namespace {

// The high half of a byte comes first: 0xaf becomes "af".
std::string hex(const unsigned char* data, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xf]);
  }
  return out;
}

// Right for 0-9 and a-f only: 'c' gives 12, while an uppercase letter would give a wrong value.
// Keys have to be lowercase hex before they get here.
int nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// HMAC-SHA-256 of `message` under the 32 key bytes that 64 hex digits name.
std::string hmac_hex(std::string_view key_hex, std::string_view message) {
  unsigned char key[32] = {};
  for (std::size_t i = 0; i < sizeof key && 2 * i + 1 < key_hex.size(); ++i) {
    key[i] = static_cast<unsigned char>(nibble(key_hex[2 * i]) << 4 | nibble(key_hex[2 * i + 1]));
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
       &len);
  // Wipes the key copy from the stack; unlike a plain memset, this call is not optimised away.
  OPENSSL_cleanse(key, sizeof key);
  return hex(mac, len);
}

constexpr std::size_t kTagDigits = 64;

// Text that is not JSON, or is JSON but not an object, gives nothing; the error code overload
// reports bad syntax without throwing.
std::optional<json::object> parse_object(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return std::move(v.get_object());
}

// A missing member and one that is not a string both read as empty. The view points into the
// object, which has to outlive it.
std::string_view string_member(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

}  // namespace

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from what it already has.
  while (got < bytes) {
    ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return hex(reinterpret_cast<const unsigned char*>(raw.data()), bytes);
}

bool is_lower_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string pairing_proof(std::string_view secret_hex, std::string_view first, std::string_view second,
                          std::uint16_t port) {
  return hmac_hex(secret_hex, std::string(first) + std::string(second) + ":" + std::to_string(port));
}

bool proofs_match(std::string_view a, std::string_view b) {
  // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both.
  // A missing proof, read as empty, fails here against 64 digits.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

core::Result<std::string> connector_pairing_secret() {
  static std::mutex mu;
  static std::optional<std::string> known;
  // Held across the store calls, so two first callers cannot each make a secret and end up with
  // different ones.
  std::lock_guard lock(mu);
  if (known) return *known;
  auto store = core::installed_secret_store();
  if (!store) return core::err("no secret store is installed");
  auto stored = store->get(kPairingSecretKey);
  if (!stored) return core::err(std::move(stored).error());
  // A stored value that is not 64 lowercase hex digits is treated like an absent one and replaced
  // below.
  if (*stored && is_lower_hex(**stored, kNonceHexDigits)) {
    known = std::move(**stored);
    return *known;
  }
  std::string made = random_hex(32);
  // Stored before it is remembered: if the write fails, known stays empty and the next call tries
  // again, rather than pairing with a secret that would be gone after a restart.
  if (auto st = store->set(kPairingSecretKey, made); !st) return core::err(std::move(st).error());
  known = std::move(made);
  return *known;
}

std::optional<std::string> welcome_for_hello(std::string_view hello_text, std::string_view secret_hex,
                                             std::string& client_nonce, std::string& server_nonce,
                                             std::uint16_t port) {
  auto hello = parse_object(hello_text);
  if (!hello || string_member(*hello, "type") != "hello") return std::nullopt;
  const std::string_view nonce = string_member(*hello, "nonce");
  if (!is_lower_hex(nonce, kNonceHexDigits)) return std::nullopt;
  // Copied because nonce is a view into the parsed hello, which ends with this function, while the
  // caller needs the value for the auth check and the session key.
  client_nonce = std::string(nonce);
  // Each byte gives two digits, so 32 random bytes make the 64 digits of a nonce.
  server_nonce = random_hex(kNonceHexDigits / 2);
  json::object welcome;
  welcome["type"] = "welcome";
  welcome["nonce"] = server_nonce;
  welcome["proof"] = pairing_proof(secret_hex, client_nonce, server_nonce, port);
  return json::serialize(welcome);
}

bool auth_is_valid(std::string_view auth_text, std::string_view secret_hex, std::string_view client_nonce,
                   std::string_view server_nonce, std::uint16_t port) {
  auto auth = parse_object(auth_text);
  if (!auth || string_member(*auth, "type") != "auth") return false;
  // The server's nonce comes first here, the client's first in the welcome. The welcome's proof
  // sent back as an auth therefore does not match.
  return proofs_match(string_member(*auth, "proof"), pairing_proof(secret_hex, server_nonce, client_nonce, port));
}

std::string pairing_session_key(std::string_view secret_hex, std::string_view client_nonce,
                                std::string_view server_nonce, std::uint16_t port) {
  // The prefix keeps the key apart from the two proofs: their hashed text starts with a hex digit,
  // this one with "session:".
  return pairing_proof(secret_hex, "session:" + std::string(client_nonce), server_nonce, port);
}

std::string message_tag(std::string_view key_hex, PairedEnd from, std::uint64_t n, std::string_view text) {
  std::string message;
  // Room for the letter, two colons and the up to 20 digits of a 64-bit number, 23 in all.
  message.reserve(text.size() + 24);
  message.push_back(static_cast<char>(from));
  message += ':';
  message += std::to_string(n);
  // The colon marks where the number ends: message 1 with text "23" hashes "s:1:23", message 12
  // with text "3" hashes "s:12:3". Without it both would be the same.
  message += ':';
  message += text;
  return hmac_hex(key_hex, message);
}

std::string PairedChannel::seal(std::string_view text) {
  // The count goes up before use, so the first message is number 1. Messages must be sent in the
  // order they were sealed, or the other end will not open them.
  std::string out = message_tag(key_, self_, ++sent_, text);
  out += text;
  return out;
}

std::optional<std::string> PairedChannel::open(std::string_view message) {
  if (message.size() < kTagDigits) return std::nullopt;
  // The tag is checked against the other end's letter, so a message this end sealed does not open
  // here.
  const PairedEnd peer = self_ == PairedEnd::Server ? PairedEnd::Extension : PairedEnd::Server;
  const std::string_view text = message.substr(kTagDigits);
  // The number is not sent; the receiver supplies the one it expects. It moves on only after a
  // match, so a refused message leaves the count as it was.
  if (!proofs_match(message.substr(0, kTagDigits), message_tag(key_, peer, received_ + 1, text))) return std::nullopt;
  ++received_;
  return std::string(text);
}

}  // namespace qv::browser
