// What a fetched answer is (text, HTML, an image) by its Content-Type, and
// how its bytes become text: byte-order mark, then the Content-Type's
// charset, then a meta charset near the top of the document, else UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::web {

// The part before the first ";", trimmed and lower-cased.
std::string content_type_essence(std::string_view content_type);

// Empty, text/*, *+json, *+xml, and a few application types.
bool classify_content_type(std::string_view content_type);

// An essence of at least 6 characters beginning with "image/".
bool is_image_content_type(std::string_view content_type);

// The encoding a label names, by the labels web pages use (the encoding
// standard's table, for the encodings this build decodes); none for an
// unknown label. Answers ICU converter names ("UTF-8", "windows-1252", ...).
std::optional<std::string> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, if any.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The charset a <meta> tag declares within the first 1024 bytes.
std::optional<std::string> meta_charset(std::string_view head);

// Decodes `bytes` (possibly cut by a cap) as UTF-8 text; every invalid or cut
// sequence becomes U+FFFD.
std::string decode_page_text(std::string_view bytes, std::string_view content_type);

}  // namespace qv::web
