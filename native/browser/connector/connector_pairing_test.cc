/*
 * Checks the session key and message tags against fixed values, then passes sealed messages
 * between the two ends of a channel. Both ends share a key but take opposite roles, and each keeps
 * its own counts, so every scenario starts with fresh channels. The last test holds a table of
 * altered deliveries in which the final message has to be refused.
 */
#include "browser/connector/connector_pairing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::browser {
namespace {

// The secret and nonces have the 64 digits real ones have, each filled with a different digit, so
// swapping any two changes the hash.
const std::string kSecret(64, 'a');
const std::string kClientNonce(64, '1');
const std::string kServerNonce(64, '2');

TEST(PairedChannel, TheKeyBelongsToOneExchange) {
  // The fixed values below pin the exact bytes that are hashed. A change to the prefix, the
  // separators or the order of the nonces breaks them, and would also break pairing with an
  // extension that still uses the old layout.
  const std::string key = pairing_session_key(kSecret, kClientNonce, kServerNonce, 47831);
  // Worked out with Python's hmac module, as the extension's worker does with WebCrypto.
  EXPECT_EQ(key, "46292cf4bda1c885b3e5d9bdc3d571fb217f7b8edcbdfabcc82ecade0ca88cf2");
  EXPECT_EQ(message_tag(key, PairedEnd::Server, 1, R"({"id":1})"),
            "7639c82e90e4eacb72c25a58e4dffe8669573f4ee9d66003f2a8c2106007c20e");
  // From here one input changes at a time: secret, client nonce, server nonce, port. Each has to
  // affect the key.
  EXPECT_NE(key, pairing_session_key(std::string(64, 'b'), kClientNonce, kServerNonce, 47831));
  EXPECT_NE(key, pairing_session_key(kSecret, std::string(64, '3'), kServerNonce, 47831));
  EXPECT_NE(key, pairing_session_key(kSecret, kClientNonce, std::string(64, '3'), 47831));
  EXPECT_NE(key, pairing_session_key(kSecret, kClientNonce, kServerNonce, 47832));
  // Neither proof of the exchange, which travel in the clear, is the key.
  EXPECT_NE(key, pairing_proof(kSecret, kClientNonce, kServerNonce, 47831));
  EXPECT_NE(key, pairing_proof(kSecret, kServerNonce, kClientNonce, 47831));
}

TEST(PairedChannel, MessagesOpenOnceInOrderAtTheOtherEnd) {
  const std::string key = pairing_session_key(kSecret, kClientNonce, kServerNonce, 47831);
  PairedChannel server(key, PairedEnd::Server);
  PairedChannel extension(key, PairedEnd::Extension);
  const std::string command = R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1"}})";
  const std::string sealed = server.seal(command);
  // The text travels readable after the 64 digits of the tag; sealing authenticates it but does
  // not hide it.
  EXPECT_EQ(sealed.substr(64), command);
  EXPECT_EQ(extension.open(sealed), command);
  // The extension's first message is its number 1, although it has already received one: the two
  // directions are counted separately.
  const std::string reply = extension.seal(R"({"id":1,"result":{}})");
  EXPECT_EQ(server.open(reply), R"({"id":1,"result":{}})");
  // An empty text is a valid message of exactly 64 characters. It is the server's second, so it
  // opens only because the first was counted.
  EXPECT_EQ(extension.open(server.seal("")), "");
}

TEST(PairedChannel, WhatAMiddleManMakesOfTheMessagesDoesNotOpen) {
  const std::string key = pairing_session_key(kSecret, kClientNonce, kServerNonce, 47831);
  // Differs from key in the port alone, which is enough to make it the key of another connection.
  const std::string other = pairing_session_key(kSecret, kClientNonce, kServerNonce, 47832);
  // Longer than 64 characters, so the case without a tag passes the length check and is refused by
  // the comparison of tags.
  const std::string command = R"({"id":7,"method":"Page.navigate","params":{"url":"https://example.com/"}})";
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas capture nothing and get both keys and the text as
    // arguments.
    std::vector<std::string> (*made)(const std::string& key, const std::string& other, const std::string& text);
  };
  // Each case: what the server sent, then what reaches the extension; the
  // last message must not open.
  const Case cases[] = {
      {"the text changed",
       [](const std::string& k, const std::string&, const std::string& t) {
         PairedChannel s(k, PairedEnd::Server);
         std::string m = s.seal(t);
         // The replacement has the same length, so only the content differs and the tag stays
         // where it was.
         m.replace(m.find("example"), 7, "attack1");
         return std::vector<std::string>{m};
       }},
      {"the tag changed",
       [](const std::string& k, const std::string&, const std::string& t) {
         PairedChannel s(k, PairedEnd::Server);
         std::string m = s.seal(t);
         // Picks a digit that is sure to differ from the one there, and is still valid hex.
         m[0] = m[0] == '0' ? '1' : '0';
         return std::vector<std::string>{m};
       }},
      {"no tag", [](const std::string&, const std::string&, const std::string& t) { return std::vector<std::string>{t}; }},
      {"a short message", [](const std::string&, const std::string&, const std::string&) { return std::vector<std::string>{"abc"}; }},
      {"repeated",
       [](const std::string& k, const std::string&, const std::string& t) {
         PairedChannel s(k, PairedEnd::Server);
         std::string m = s.seal(t);
         // The first copy opens and moves the receiver on to number 2; the second still carries
         // the tag for number 1.
         return std::vector<std::string>{m, m};
       }},
      {"reordered",
       [](const std::string& k, const std::string&, const std::string& t) {
         PairedChannel s(k, PairedEnd::Server);
         std::string first = s.seal(t);
         std::string second = s.seal(t);
         // Only the second message arrives. Its tag was made for number 2, while a fresh receiver
         // expects 1.
         return std::vector<std::string>{second};
       }},
      {"one left out",
       [](const std::string& k, const std::string&, const std::string& t) {
         PairedChannel s(k, PairedEnd::Server);
         std::string first = s.seal(t);
         // The result is dropped on purpose: sealing uses up number 2, so the third message is
         // tagged 3 when the receiver expects 2.
         s.seal("{}");
         std::string third = s.seal(t);
         return std::vector<std::string>{first, third};
       }},
      {"the extension's own message sent back",
       [](const std::string& k, const std::string&, const std::string& t) {
         PairedChannel e(k, PairedEnd::Extension);
         // Key and number are both right; only the sender's letter in the tag differs.
         return std::vector<std::string>{e.seal(t)};
       }},
      {"from another connection",
       [](const std::string&, const std::string& o, const std::string& t) {
         PairedChannel s(o, PairedEnd::Server);
         return std::vector<std::string>{s.seal(t)};
       }},
  };
  for (const auto& c : cases) {
    PairedChannel extension(key, PairedEnd::Extension);
    const auto arriving = c.made(key, other, command);
    // The messages before the last have to open, so that the refusal is down to the last one. With
    // a single message this loop does nothing.
    for (std::size_t i = 0; i + 1 < arriving.size(); ++i) ASSERT_TRUE(extension.open(arriving[i])) << c.what;
    EXPECT_FALSE(extension.open(arriving.back())) << c.what;
  }
}

}  // namespace
}  // namespace qv::browser
