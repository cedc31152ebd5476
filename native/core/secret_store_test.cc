#include "core/secret_store.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/secret_store_commands.h"

namespace qv::core {
namespace {

// Runs one synchronous secret command body and keeps its answer.
class SecretCommands : public testing::Test {
 protected:
  SecretCommands() { register_secret_commands(bodies_, store_); }

  ReplyOutcome call(const std::string& name, json::object args) {
    std::optional<ReplyOutcome> out;
    CommandCall c;
    c.name = name;
    c.args = CommandArgs::from_object(std::move(args));
    c.reply = Reply([&out](ReplyOutcome o) { out = std::move(o); });
    (*bodies_.find(name))(std::move(c));
    EXPECT_TRUE(out.has_value()) << name << " left the call unanswered";
    return out.value_or(ReplyOutcome{ReplyOutcome::Kind::Error, nullptr, "unanswered"});
  }

  std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
  CommandBodies bodies_;
};

TEST_F(SecretCommands, RoundTripOfNonAsciiTextAndMissingEntries) {
  auto missing = call("secret_get", {{"key", "never-set"}});
  ASSERT_EQ(missing.kind, ReplyOutcome::Kind::Json);
  EXPECT_TRUE(missing.value.is_null());
  EXPECT_TRUE(call("secret_delete", {{"key", "never-set"}}).value.is_null());

  const std::string value = "s\xC3\xA9" "cret \xE2\x9C\x93 \xF0\x9F\x94\x91";
  auto set = call("secret_set", {{"key", "openai.apiKey"}, {"value", value}});
  ASSERT_EQ(set.kind, ReplyOutcome::Kind::Json) << set.bytes;
  EXPECT_TRUE(set.value.is_null());
  EXPECT_EQ(call("secret_get", {{"key", "openai.apiKey"}}).value, json::value(value));

  // Keys are used exactly as given: no trimming, no case folding.
  EXPECT_TRUE(call("secret_get", {{"key", "OpenAI.apiKey"}}).value.is_null());
  EXPECT_TRUE(call("secret_get", {{"key", " openai.apiKey"}}).value.is_null());

  call("secret_set", {{"key", "openai.apiKey"}, {"value", "second"}});
  EXPECT_EQ(call("secret_get", {{"key", "openai.apiKey"}}).value, json::value("second"));
  call("secret_delete", {{"key", "openai.apiKey"}});
  EXPECT_TRUE(call("secret_get", {{"key", "openai.apiKey"}}).value.is_null());
}

struct ReservedCase {
  std::string key;
  bool reserved;
  friend void PrintTo(const ReservedCase& c, std::ostream* os) { *os << '"' << c.key << '"'; }
};

class ReservedKeys : public SecretCommands, public testing::WithParamInterface<ReservedCase> {};

TEST_P(ReservedKeys, EachCommandRefusesTheNamespaceBeforeTheStore) {
  const auto& p = GetParam();
  const std::string refusal = "INVALID_ARGUMENT: reserved secret key: " + p.key;
  for (const auto& [name, args] : std::vector<std::pair<std::string, json::object>>{
           {"secret_set", {{"key", p.key}, {"value", "v"}}},
           {"secret_get", {{"key", p.key}}},
           {"secret_delete", {{"key", p.key}}}}) {
    const std::size_t before = store_->operations();
    auto out = call(name, args);
    if (p.reserved) {
      EXPECT_EQ(out.kind, ReplyOutcome::Kind::Error) << name;
      EXPECT_EQ(out.bytes, refusal) << name;
      EXPECT_EQ(store_->operations(), before) << name << " consulted the store";
    } else {
      EXPECT_EQ(out.kind, ReplyOutcome::Kind::Json) << name << ": " << out.bytes;
      EXPECT_EQ(store_->operations(), before + 1) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ReservedKeys,
    testing::Values(ReservedCase{"gateway-key.", true}, ReservedCase{"gateway-key.openrouter", true},
                    ReservedCase{"gateway-key", false}, ReservedCase{"Gateway-key.x", false},
                    ReservedCase{" gateway-key.x", false}, ReservedCase{"gateway-keyx", false},
                    ReservedCase{"http-cookies.jar", true}, ReservedCase{"http-cookies.", true},
                    ReservedCase{"http-cookies", false}, ReservedCase{"HTTP-cookies.jar", false}));

TEST_F(SecretCommands, ArgumentErrorsComeBeforeTheReservedCheck) {
  auto no_key = call("secret_get", json::object{});
  EXPECT_EQ(no_key.bytes, "invalid args `key` for command `secret_get`: command secret_get missing required key key");
  // `value` is decoded before the key is checked, so a reserved key with a
  // bad value reports the value.
  auto bad_value = call("secret_set", {{"key", "gateway-key.x"}, {"value", 5}});
  EXPECT_EQ(bad_value.kind, ReplyOutcome::Kind::Error);
  EXPECT_TRUE(bad_value.bytes.starts_with("invalid args `value` for command `secret_set`: ")) << bad_value.bytes;
  EXPECT_EQ(store_->operations(), 0u);
}

TEST_F(SecretCommands, AnUnreachableStoreFailsWithItsTextAndKeepsNothing) {
  store_->make_unavailable("no session bus");
  for (const char* name : {"secret_set", "secret_get", "secret_delete"}) {
    auto out = call(name, {{"key", "k"}, {"value", "v"}});
    EXPECT_EQ(out.kind, ReplyOutcome::Kind::Error) << name;
    EXPECT_EQ(out.bytes, "keyring entry error: no session bus") << name;
  }
}

TEST(SecretCommandsWithoutStore, AnswerTheMissingStoreError) {
  CommandBodies bodies;
  register_secret_commands(bodies, nullptr);
  std::optional<ReplyOutcome> out;
  CommandCall c;
  c.name = "secret_get";
  c.args = CommandArgs::from_object({{"key", "k"}});
  c.reply = Reply([&out](ReplyOutcome o) { out = std::move(o); });
  (*bodies.find("secret_get"))(std::move(c));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->bytes, "keyring entry error: no credential store is installed");
}

}  // namespace
}  // namespace qv::core
