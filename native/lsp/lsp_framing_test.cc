#include "lsp/lsp_framing.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::lsp {
namespace {

TEST(LspFraming, BodiesSurviveAnySplitOfTheStream) {
  const std::string stream = lsp_frame(R"({"a":1})") + "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n" +
                             lsp_frame("{\"b\":\"\xc3\xa9\"}").substr(0) + lsp_frame("{}");
  for (std::size_t step : {1u, 2u, 7u, 1000u}) {
    LspFrameDecoder d;
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < stream.size(); i += step) {
      ASSERT_TRUE(d.feed(stream.substr(i, step), [&](std::string_view b) { bodies.emplace_back(b); }));
    }
    ASSERT_EQ(bodies.size(), 3u) << step;
    EXPECT_EQ(bodies[0], R"({"a":1})");
    EXPECT_EQ(bodies[1], "{\"b\":\"\xc3\xa9\"}");
    EXPECT_EQ(d.buffered(), 0u);
  }
}

TEST(LspFraming, HeadersThatCannotBeTrustedEndTheStream) {
  for (const char* bad : {"Content-Type: x\r\n\r\n{}", "Content-Length: abc\r\n\r\n", "Content-Length: 12x\r\n\r\n",
                          "garbage\r\n\r\n", "Content-Length: 999999999999\r\n\r\n"}) {
    LspFrameDecoder d;
    EXPECT_FALSE(d.feed(bad, [](std::string_view) {})) << bad;
  }
}

}  // namespace
}  // namespace qv::lsp
