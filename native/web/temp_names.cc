#include "web/temp_names.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace qv::web {

std::filesystem::path temp_folder() {
  const char* t = std::getenv("TMPDIR");
  if (t && t[0] == '/') return t;
  return "/tmp";
}

std::string unique_stamp() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::to_string(::getpid()) + "-" + std::to_string(nanos < 0 ? 0 : nanos);
}

}  // namespace qv::web
