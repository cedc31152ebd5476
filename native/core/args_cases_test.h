// Rows of the argument-error tables: a command, its arguments as JSON text
// (which can give a key twice) and the exact rejection.
#pragma once

#include <ostream>

namespace qv::core::testing {

struct ArgCase {
  const char* command;
  const char* args;
  const char* error;
};

inline void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

}  // namespace qv::core::testing
