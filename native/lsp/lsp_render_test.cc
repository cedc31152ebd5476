/*
 * Checks the renderers against literal JSON replies and the exact text they must give. One
 * parameterised test sends each case to the renderer its kind names, so another reply shape needs
 * just another row. The tests after it cover the removal of duplicates and the diagnostics
 * formatter, which is fed generated lists.
 */
#include "lsp/lsp_render.h"

#include <gtest/gtest.h>

#include "lsp/lsp_diagnostics.h"

namespace qv::lsp {
namespace {

// The text must be well-formed JSON, because the parse result is used without a check.
json::value J(std::string_view text) { return core::parse_json(text)->value; }

struct RenderCase {
  const char* label;
  // A kind the test does not match, such as a misspelt one, is rendered as locations.
  const char* kind;  // locations, hover, documentSymbol, workspaceSymbol
  const char* answer;
  const char* text;
};

class LspRender : public ::testing::TestWithParam<RenderCase> {};

TEST_P(LspRender, Lines) {
  const auto& c = GetParam();
  const std::string ws = "/w";
  json::value a = J(c.answer);
  std::string kind = c.kind;
  // Lists are joined into one string, so a case pins the order, the indentation and the number of
  // lines together.
  std::string got = kind == "hover"            ? render_hover_contents(a)
                    : kind == "documentSymbol" ? join_lines(render_document_symbols(a))
                    : kind == "workspaceSymbol" ? join_lines(render_workspace_symbols(ws, a))
                                                : join_lines(render_locations(ws, a));
  EXPECT_EQ(got, c.text) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LspRender,
    ::testing::Values(
        RenderCase{"inside the workspace", "locations",
                   R"([{"uri":"file:///w/src/main.rs","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}}}])",
                   "src/main.rs:1:1"},
        RenderCase{"outside: the URI text", "locations",
                   R"([{"uri":"file:///other/lib/mod.rs","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}}}])",
                   "file:///other/lib/mod.rs:1:1"},
        RenderCase{"a sibling that merely shares the prefix is outside", "locations",
                   R"({"uri":"file:///w2/a.rs","range":{"start":{"line":2,"character":3},"end":{"line":2,"character":3}}})",
                   "file:///w2/a.rs:3:4"},
        RenderCase{"a single Location", "locations",
                   R"({"uri":"file:///w/a%20b.rs","range":{"start":{"line":4,"character":2},"end":{"line":4,"character":3}}})",
                   "a b.rs:5:3"},
        RenderCase{"a LocationLink uses its selection range", "locations",
                   R"([{"targetUri":"file:///w/x.rs","targetRange":{"start":{"line":10,"character":0},"end":{"line":20,"character":0}},
                        "targetSelectionRange":{"start":{"line":12,"character":4},"end":{"line":12,"character":8}}}])",
                   "x.rs:13:5"},
        RenderCase{"null", "locations", "null", ""},
        RenderCase{"hover: strings and language strings", "hover",
                   R"j({"contents":["a",{"language":"python","value":"def f()"}]})j", "a\ndef f()"},
        RenderCase{"hover: markup kept as sent", "hover", R"({"contents":{"kind":"markdown","value":"**x** "}})",
                   "**x** "},
        RenderCase{"nested symbols, indented by depth", "documentSymbol",
                   R"([{"name":"a","kind":2,"range":{"start":{"line":0,"character":0},"end":{"line":9,"character":0}},
                        "children":[{"name":"B","kind":23,"range":{"start":{"line":1,"character":4},"end":{"line":5,"character":0}},
                          "children":[{"name":"c","kind":8,"range":{"start":{"line":2,"character":8},"end":{"line":2,"character":9}}}]}]},
                       {"name":"z","kind":0,"range":{"start":{"line":9,"character":0},"end":{"line":9,"character":1}}}])",
                   "MODULE a (1:1)\n  STRUCT B (2:5)\n    FIELD c (3:9)\nSymbolKind(0) z (10:1)"},
        RenderCase{"flat symbols", "documentSymbol",
                   R"([{"name":"f","kind":12,"location":{"uri":"file:///w/a.c","range":{"start":{"line":3,"character":0},"end":{"line":3,"character":1}}}}])",
                   "FUNCTION f (4:1)"},
        RenderCase{"workspace symbols with locations", "workspaceSymbol",
                   R"([{"name":"Foo","kind":5,"location":{"uri":"file:///w/src/parser/mod.rs","range":{"start":{"line":6,"character":2},"end":{"line":6,"character":5}}}}])",
                   "CLASS Foo (src/parser/mod.rs:7)"},
        RenderCase{"workspace symbols without ranges show no location", "workspaceSymbol",
                   R"([{"name":"Foo","kind":27,"location":{"uri":"file:///w/a.rs"}}])", "SymbolKind(27) Foo"}));

TEST(LspRenderDedup, KeepsFirstOccurrences) {
  // The repeated "a" and "b" are not next to their first occurrence, so dropping only adjacent
  // repeats would fail.
  EXPECT_EQ(dedup_lines({"a", "b", "a", "c", "b"}), (std::vector<std::string>{"a", "b", "c"}));
}

// Diagnostic i starts at line i and is therefore shown as line i + 1. The severity is pasted in as
// raw JSON, which lets "null" become a real null, while the message is encoded so that a newline
// in it arrives escaped.
json::array diagnostics(std::size_t n, const char* message = "m", const char* severity = "1") {
  json::array out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(J(std::string(R"({"range":{"start":{"line":)") + std::to_string(i) +
                    R"(,"character":0},"end":{"line":0,"character":0}},"severity":)" + severity +
                    R"(,"message":)" + core::to_json(json::value(message)) + "}"));
  }
  return out;
}

TEST(LspDiagnosticsFormat, LinesSeveritiesAndTail) {
  EXPECT_EQ(format_lsp_diagnostics({}), "");
  // Only the first line of a message is shown; the help text after the newline is dropped.
  EXPECT_EQ(format_lsp_diagnostics(diagnostics(1, "missing semicolon\nhelp: add one")), "1:1 error: missing semicolon");
  // Spaces and carriage returns are stripped from both ends of the message.
  EXPECT_EQ(format_lsp_diagnostics(diagnostics(1, " \r padded \r")), "1:1 error: padded");
  // Severity 7 and null have no word of their own, and both fall back to "note".
  struct {
    const char* severity;
    const char* word;
  } words[] = {{"2", "warning"}, {"3", "info"}, {"4", "hint"}, {"7", "note"}, {"null", "note"}};
  for (const auto& w : words) {
    EXPECT_EQ(format_lsp_diagnostics(diagnostics(1, "x", w.severity)), std::string("1:1 ") + w.word + ": x");
  }
  auto ten = format_lsp_diagnostics(diagnostics(10));
  // Nine newlines for ten lines: there is no trailing one, and ten diagnostics still fit without a
  // note.
  EXPECT_EQ(std::count(ten.begin(), ten.end(), '\n'), 9);
  EXPECT_EQ(ten.find("more not shown"), std::string::npos);
  auto eleven = format_lsp_diagnostics(diagnostics(11));
  // With eleven, the tenth diagnostic is still shown, as 10:1, and the note counts the one left
  // out; with 25 it counts 15.
  EXPECT_TRUE(eleven.ends_with("10:1 error: m\n\u2026 1 more not shown")) << eleven;
  EXPECT_TRUE(format_lsp_diagnostics(diagnostics(25)).ends_with("\u2026 15 more not shown"));
}

}  // namespace
}  // namespace qv::lsp
