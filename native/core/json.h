// JSON reading with duplicate-key detection and writing in the form our
// records need: objects in insertion order, integers as integers, doubles in
// their shortest round-trip form with ".0" on whole values.
#pragma once

#include <boost/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qv::core {

namespace json = boost::json;

// One object that named a key more than once. `object_pointer` is the JSON
// pointer of that object inside the parsed document ("" for the root).
struct DuplicateKey {
  std::string object_pointer;
  std::string key;
};

// A parsed document. Where a key repeats, the last value is kept (as every
// mainstream reader does) and the repetition is recorded, so that record
// decoders can refuse it with their "duplicate field" text.
struct ParsedJson {
  json::value value;
  std::vector<DuplicateKey> duplicates;

  bool has_duplicate(std::string_view object_pointer, std::string_view key) const;
};

Result<ParsedJson> parse_json(std::string_view text);

// Appends one escaped JSON pointer token ("~" -> "~0", "/" -> "~1").
std::string json_pointer_child(std::string_view parent, std::string_view key);
std::string json_pointer_child(std::string_view parent, std::size_t index);

// Serialises `v` compactly in the fixed form described above.
std::string to_json(const json::value& v);
void append_json(std::string& out, const json::value& v);
void append_json_string(std::string& out, std::string_view s);

// A double as a record writes it: shortest round-trip digits, never an
// exponent, ".0" on whole values (1280.0, 0.1, 1e21 -> 1000000000000000000000.0).
std::string format_double(double d);

}  // namespace qv::core
