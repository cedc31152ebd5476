/*
 * Turns a language server's JSON replies into lines of text. The small readers at the top accept a
 * missing or mistyped value and fall back to null, an empty string, 0 or position 1:1, so the
 * renderers need few checks of their own. The public renderers pick among the shapes a reply may
 * have and share the same position and path helpers, which keeps their output alike. No state is
 * kept between calls.
 */
#include "lsp/lsp_render.h"

#include <filesystem>
#include <set>

#include "core/fs.h"
#include "core/url.h"
#include "core/utf8.h"

namespace qv::lsp {

namespace fs = std::filesystem;

namespace {

// Indexed by kind minus one: 1 is FILE, 23 is STRUCT, 26 is TYPE_PARAMETER. The order follows the
// protocol's numbering, so an entry inserted in the middle would shift the names after it.
constexpr const char* kKinds[] = {"FILE",     "MODULE",      "NAMESPACE", "PACKAGE",    "CLASS",    "METHOD",
                                  "PROPERTY", "FIELD",       "CONSTRUCTOR", "ENUM",     "INTERFACE", "FUNCTION",
                                  "VARIABLE", "CONSTANT",    "STRING",    "NUMBER",     "BOOLEAN",  "ARRAY",
                                  "OBJECT",   "KEY",         "NULL",      "ENUM_MEMBER", "STRUCT",  "EVENT",
                                  "OPERATOR", "TYPE_PARAMETER"};

// The pointer leads into v, which must outlive it. Null covers a value that is no object as well
// as a missing key.
const json::value* member(const json::value& v, const char* key) {
  return v.is_object() ? v.get_object().if_contains(key) : nullptr;
}

std::string text_of(const json::value* v) { return v && v->is_string() ? std::string(v->get_string()) : ""; }

std::uint64_t number_of(const json::value* v) {
  if (!v) return 0;
  // The JSON parser stores a whole number as signed if it fits and as unsigned if larger, so both
  // are read. Negative numbers and fractions give 0.
  if (v->is_uint64()) return v->get_uint64();
  if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
  return 0;
}

std::int64_t kind_of(const json::value& v) {
  const json::value* k = member(v, "kind");
  if (!k) return 0;
  if (k->is_int64()) return k->get_int64();
  if (k->is_uint64()) return static_cast<std::int64_t>(k->get_uint64());
  return 0;
}

// Start of a Range: (line, character), 1-based.
std::pair<std::uint64_t, std::uint64_t> start_of(const json::value* range) {
  const json::value* start = range ? member(*range, "start") : nullptr;
  if (!start) return {1, 1};
  return {number_of(member(*start, "line")) + 1, number_of(member(*start, "character")) + 1};
}

// The workspace-relative path of a URI, else the URI's text.
std::string path_text(const std::string& workspace, const std::string& uri) {
  auto path = core::file_url_to_path(uri);
  if (!path || workspace.empty() || !core::path_inside(*path, workspace)) return uri;
  std::string rel = fs::path(*path).lexically_relative(fs::path(workspace)).string();
  return core::utf8_sanitize(rel.empty() ? "." : rel);
}

std::string location_line(const std::string& workspace, const json::value& uri, const json::value* range) {
  auto [line, col] = start_of(range);
  return path_text(workspace, text_of(&uri)) + ":" + std::to_string(line) + ":" + std::to_string(col);
}

// A parent's line is pushed before those of its children, and each level adds two spaces. The
// recursion ends at a symbol without a children array.
void nested_symbols(const json::value& list, std::size_t depth, std::vector<std::string>& out) {
  if (!list.is_array()) return;
  for (const auto& s : list.get_array()) {
    auto [line, col] = start_of(member(s, "range"));
    out.push_back(std::string(depth * 2, ' ') + symbol_kind_name(kind_of(s)) + " " + text_of(member(s, "name")) +
                  " (" + std::to_string(line) + ":" + std::to_string(col) + ")");
    if (const json::value* children = member(s, "children")) nested_symbols(*children, depth + 1, out);
  }
}

}  // namespace

std::string symbol_kind_name(std::int64_t kind) {
  if (kind >= 1 && kind <= 26) return kKinds[kind - 1];
  return "SymbolKind(" + std::to_string(kind) + ")";
}

std::vector<std::string> render_locations(const std::string& workspace, const json::value& answer) {
  std::vector<std::string> out;
  // An entry with neither key gives no line, so there may be fewer lines than entries.
  auto one = [&](const json::value& loc) {
    if (const json::value* target = member(loc, "targetUri")) {
      // A LocationLink: its target's selection range.
      out.push_back(location_line(workspace, *target, member(loc, "targetSelectionRange")));
    } else if (const json::value* uri = member(loc, "uri")) {
      out.push_back(location_line(workspace, *uri, member(loc, "range")));
    }
  };
  if (answer.is_array()) {
    for (const auto& loc : answer.get_array()) one(loc);
  } else if (answer.is_object()) {
    one(answer);
  }
  return out;
}

std::string render_hover_contents(const json::value& hover) {
  const json::value* contents = member(hover, "contents");
  if (!contents) return "";
  auto marked = [](const json::value& v) -> std::string {
    if (v.is_string()) return std::string(v.get_string());
    return text_of(member(v, "value"));
  };
  if (contents->is_array()) {
    std::string out;
    bool first = true;
    for (const auto& part : contents->get_array()) {
      // A flag and not a test for empty text, since an empty first part must still be followed by
      // its newline.
      if (!first) out += '\n';
      first = false;
      out += marked(part);
    }
    return out;
  }
  return marked(*contents);
}

std::vector<std::string> render_document_symbols(const json::value& answer) {
  std::vector<std::string> out;
  if (!answer.is_array()) return out;
  const auto& list = answer.get_array();
  // The first entry decides for the whole list: a "location" marks the flat form, and its absence
  // the nested one with "range" and "children".
  const bool flat = !list.empty() && member(list[0], "location") != nullptr;
  if (!flat) {
    nested_symbols(answer, 0, out);
    return out;
  }
  for (const auto& s : list) {
    const json::value* loc = member(s, "location");
    // Just the first entry was examined above, so a later one may lack a location; it then shows
    // 1:1.
    auto [line, col] = start_of(loc ? member(*loc, "range") : nullptr);
    out.push_back(symbol_kind_name(kind_of(s)) + " " + text_of(member(s, "name")) + " (" + std::to_string(line) + ":" +
                  std::to_string(col) + ")");
  }
  return out;
}

std::vector<std::string> render_workspace_symbols(const std::string& workspace, const json::value& answer) {
  std::vector<std::string> out;
  if (!answer.is_array()) return out;
  const auto& list = answer.get_array();
  // Symbol information carries a full Location; a workspace symbol may name
  // only a URI, and then no location is shown for any of them.
  bool with_location = true;
  for (const auto& s : list) {
    const json::value* loc = member(s, "location");
    if (!loc || !member(*loc, "range")) with_location = false;
  }
  for (const auto& s : list) {
    std::string line = symbol_kind_name(kind_of(s)) + " " + text_of(member(s, "name"));
    if (with_location) {
      // The pointer is not null here: with_location stays true only if each entry has a location
      // with a range.
      const json::value& loc = *member(s, "location");
      line += " (" + path_text(workspace, text_of(member(loc, "uri"))) + ":" +
              std::to_string(start_of(member(loc, "range")).first) + ")";
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> dedup_lines(const std::vector<std::string>& lines) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& l : lines) {
    // The set's insert tells whether the line is new, while the vector keeps the original order
    // that the set would lose.
    if (seen.insert(l).second) out.push_back(l);
  }
  return out;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  // The newline goes before each line but the first, so the text has no trailing newline and an
  // empty list gives an empty string.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace qv::lsp
