#include "core/thread_name.h"

#include <pthread.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cstddef>
#include <cstring>
#include <exception>

namespace qv::core {
namespace {

constexpr std::size_t kNameCapacity = 127;
constexpr std::size_t kSystemNameLimit = 15;  // the kernel keeps 16 bytes with the NUL

// Trivially constructible, so reading it needs no TLS initialiser and stays
// safe inside a signal handler.
struct ThreadNameSlot {
  char text[kNameCapacity + 1];
  std::size_t size;
  bool set;
};

thread_local ThreadNameSlot t_name;

// Longest prefix of `text` of at most `limit` bytes that does not split a
// UTF-8 sequence.
std::size_t utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

void set_thread_name(std::string_view name) {
  std::size_t size = utf8_prefix(name, kNameCapacity);
  std::memcpy(t_name.text, name.data(), size);
  t_name.text[size] = '\0';
  t_name.size = size;
  t_name.set = true;

  char system_name[kSystemNameLimit + 1];
  std::size_t system_size = utf8_prefix(name, kSystemNameLimit);
  std::memcpy(system_name, name.data(), system_size);
  system_name[system_size] = '\0';
  pthread_setname_np(pthread_self(), system_name);  // cosmetic; failure changes nothing
}

std::string_view current_thread_name() {
  if (t_name.set) return std::string_view(t_name.text, t_name.size);
  return gettid() == getpid() ? std::string_view("main") : std::string_view("<unnamed>");
}

namespace detail {

bool run_guarded(void (*body)(void*), void* ctx) {
  try {
    body(ctx);
    return true;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must finish unwinding
  } catch (...) {
    record_escaped_exception(std::current_exception());
    return false;
  }
}

}  // namespace detail
}  // namespace qv::core
