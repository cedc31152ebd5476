/*
 * Finds a page script by walking kPageScripts, a table that must end with an empty name; an
 * unmatched name is printed to stderr and aborts the process.
 */
#include "browser/page_scripts.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace qv::browser {
namespace detail {
extern const std::pair<std::string_view, std::string_view> kPageScripts[];
}  // namespace detail

std::string_view page_script(std::string_view name) {
  for (const auto* s = detail::kPageScripts; !s->first.empty(); ++s) {
    if (s->first == name) return s->second;
  }
  std::fprintf(stderr, "page script %.*s is not linked in\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

}  // namespace qv::browser
