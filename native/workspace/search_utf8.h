// UTF-8 helpers shared by the search commands: file names and file contents
// are bytes; what leaves the native half is valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::workspace {

// Replaces every invalid sequence with U+FFFD, one replacement per maximal
// invalid subpart (core/utf8's lossy decoding).
std::string lossy_utf8(std::string_view bytes);
void append_lossy_utf8(std::string& out, std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// Byte offset just past the first `n` scalars of valid UTF-8 text.
std::size_t scalar_prefix_bytes(std::string_view text, std::size_t n);

}  // namespace qv::workspace
