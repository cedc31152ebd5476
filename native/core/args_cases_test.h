// Rows of the argument-error tables: a command, its arguments as JSON text
// (which can give a key twice) and the exact rejection.
#pragma once

#include <ostream>

#include "core/json.h"

namespace qv::core::testing {

struct ArgCase {
  const char* command;
  const char* args;
  const char* error;
};

inline void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

// The row's arguments as an object, for harnesses that take one (a key
// given twice keeps its last value there).
inline json::object args_object(const ArgCase& c) {
  auto parsed = parse_json(c.args);
  return parsed && parsed->value.is_object() ? parsed->value.as_object() : json::object();
}

}  // namespace qv::core::testing
