// The preview commands and the scheme's document reads through the test host.
#include <fstream>
#include <sstream>

#include "testing/cmd_host_client.h"

namespace {

using Host = qv::testing::CmdHost;
namespace json = boost::json;

std::string put_args(const std::string& id, std::size_t bytes, char fill = 'x') {
  return json::serialize(json::object{{"id", id}, {"html", std::string(bytes, fill)}});
}

// The status of a read of "/doc/<id>" through the scheme's handler.
std::int64_t doc_status(Host& h, const std::string& id) {
  auto a = h.answer(h.call("__test_preview_request",
                           json::serialize(json::object{{"uri", "quorvikpreview://f1.localhost/doc/" + id + "?n=1"}})));
  return a.at("result").at("status").as_int64();
}

TEST(PreviewCommands, IdAndSizeLimits) {
  Host h;
  const std::string bad_id = "INVALID_ARGUMENT: preview id must be 1-80 chars of [A-Za-z0-9_-]";
  struct Case {
    std::string id;
    std::size_t bytes;
    std::string error;  // empty: stored
  } cases[] = {
      {std::string(80, 'a'), 10, ""},
      {std::string(81, 'a'), 10, bad_id},
      {"", 10, bad_id},
      {"a.b", 10, bad_id},
      {"a/b", 10, bad_id},
      {"a b", 10, bad_id},
      {"caf\xc3\xa9", 10, bad_id},
      {"Ok_id-9", 2097152, ""},
      {"big", 2097153, "PAYLOAD_TOO_LARGE: preview document is 2097153 bytes, limit 2097152"},
      // The id is judged before the size.
      {"a.b", 2097153, bad_id},
  };
  for (const auto& c : cases) {
    auto a = h.answer(h.call("preview_put", put_args(c.id, c.bytes)));
    if (c.error.empty()) {
      EXPECT_TRUE(a.at("ok").as_bool()) << c.id;
      EXPECT_TRUE(a.at("result").is_null());
      EXPECT_EQ(doc_status(h, c.id), 200) << c.id;
    } else {
      EXPECT_EQ(a.at("error").as_string(), c.error) << c.id;
    }
  }
  EXPECT_EQ(doc_status(h, "big"), 404);
  auto drop = h.answer(h.call("preview_drop", R"({"id":"../never"})"));
  EXPECT_TRUE(drop.at("ok").as_bool());
  EXPECT_TRUE(drop.at("result").is_null());
  EXPECT_EQ(h.error_of(h.call("preview_put", R"({"id":"x"})")),
            "invalid args `html` for command `preview_put`: command preview_put missing required key html");
}

TEST(PreviewCommands, ThirtyThreeLargestDocumentsKeepTheOneRead) {
  Host h;
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(h.answer(h.call("preview_put", put_args("d" + std::to_string(i), 2097152))).at("ok").as_bool());
  }
  EXPECT_EQ(doc_status(h, "d0"), 200);  // a read counts as a use
  ASSERT_TRUE(h.answer(h.call("preview_put", put_args("d32", 2097152))).at("ok").as_bool());
  EXPECT_EQ(doc_status(h, "d0"), 200);
  EXPECT_EQ(doc_status(h, "d1"), 404);
  EXPECT_EQ(doc_status(h, "d2"), 200);
  EXPECT_EQ(doc_status(h, "d32"), 200);
}

TEST(PreviewCommands, ReplacementIsCountedOnce) {
  Host h;
  // 32 documents fill the budget exactly; replacing one many times must not
  // push anything out.
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(h.answer(h.call("preview_put", put_args("d" + std::to_string(i), 2097152))).at("ok").as_bool());
  }
  for (char fill : {'a', 'b', 'c'}) {
    ASSERT_TRUE(h.answer(h.call("preview_put", put_args("d5", 2097152, fill))).at("ok").as_bool());
  }
  for (int i = 0; i < 32; ++i) EXPECT_EQ(doc_status(h, "d" + std::to_string(i)), 200) << i;
  auto a = h.answer(h.call("__test_preview_request", R"({"uri":"quorvikpreview://localhost/doc/d5"})"));
  std::string body(a.at("result").at("body").as_string());
  EXPECT_EQ(body.substr(body.size() - 3), "ccc");
  h.answer(h.call("preview_drop", R"({"id":"d5"})"));
  EXPECT_EQ(doc_status(h, "d5"), 404);
}

TEST(PreviewCommands, KitBundleNamesAreBareKitNames) {
  Host h;
  EXPECT_EQ(h.error_of(h.call("preview_kit_bundle", R"({"name":"core.js"})")),
            "NOT_FOUND: no UI kit bundle named core.js");
  EXPECT_EQ(h.error_of(h.call("preview_kit_bundle", R"({"name":"../boot"})")),
            "NOT_FOUND: no UI kit bundle named ../boot");
}

// The kit hash the web half was built against.
std::string manifest_kit_hash() {
  std::ifstream in(QV_UI_KIT_MANIFEST);
  std::stringstream text;
  text << in.rdbuf();
  return std::string(json::parse(text.str()).at("hash").as_string());
}

TEST(PreviewCommands, ServesTheKitTheWebHalfWasBuiltAgainst) {
  Host h;
  const std::string hash = manifest_kit_hash();
  ASSERT_EQ(hash.size(), 12u);
  for (const char* name : {"core", "icons", "charts"}) {
    auto a = h.answer(h.call("preview_kit_bundle", json::serialize(json::object{{"name", name}})));
    ASSERT_TRUE(a.at("ok").as_bool()) << name;
    const std::string text(a.at("result").as_string());
    // Every bundle registers into the kit runtime.
    EXPECT_NE(text.find("__qvKit"), std::string::npos) << name;
    struct Case {
      std::string hash;
      std::int64_t status;
    } cases[] = {{hash, 200}, {"000000000000", 404}, {"", 404}};
    for (const auto& c : cases) {
      const std::string uri = "quorvikpreview://f2.localhost/__qv/ui/" + c.hash + "/" + name + ".js";
      auto r = h.answer(h.call("__test_preview_request", json::serialize(json::object{{"uri", uri}})));
      EXPECT_EQ(r.at("result").at("status").as_int64(), c.status) << uri;
      if (c.status == 200) {
        EXPECT_EQ(std::string(r.at("result").at("body").as_string()), text) << uri;
      }
    }
  }
}

TEST(PreviewScheme, ServesTheBuiltBootstrap) {
  Host h;
  auto a = h.answer(h.call("__test_preview_request", R"({"uri":"quorvikpreview://localhost/__qv/boot.js"})"));
  const auto& r = a.at("result");
  EXPECT_EQ(r.at("status").as_int64(), 200);
  // The bootstrap cuts the command channel first of all.
  EXPECT_NE(std::string(r.at("body").as_string()).find("bridge"), std::string::npos);
}

}  // namespace
