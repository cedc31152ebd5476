// Name rules of the workspace file commands: the extension of a path and the
// full Unicode lower-casing used for extensions and for folder order.
#pragma once

#include <string>
#include <string_view>

namespace qv::workspace {

// Full Unicode lower-case mapping of UTF-8 text (invalid sequences become
// U+FFFD first).
std::string lowercase_full(std::string_view text);

// The lower-cased text after the last dot of the final component; "" when
// the component has none (".png", "..", a path without a file name).
std::string lowercase_extension(std::string_view path);

// "image", "pdf" or "" from the extension alone.
std::string media_kind_of(std::string_view path);

// The folder path exactly as written, joined with one entry name.
std::string join_listed(std::string_view dir, std::string_view name);

}  // namespace qv::workspace
