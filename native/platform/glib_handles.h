// Owning handles for GLib, GIO and GObject-based objects (GTK and WebKit
// included), so no unref or free is scattered through the logic.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::platform {

// A handle released with `Free`, for types with their own unref function
// (g_bytes_unref, webkit_user_script_unref, ...).
template <class T, auto Free>
struct GReleaseWith {
  void operator()(T* p) const { Free(p); }
};
template <class T, auto Free>
using GHandle = std::unique_ptr<T, GReleaseWith<T, Free>>;

using GBytesPtr = GHandle<GBytes, g_bytes_unref>;
using GStrvPtr = GHandle<gchar*, g_strfreev>;

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// A GError slot for one call: pass `out()`, then read `get()`.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() { reset(); }

  GError** out() {
    reset();
    return &error_;
  }
  const GError* get() const { return error_; }
  // The error's message, or `fallback` when the call set none.
  std::string message_or(const char* fallback) const { return error_ ? error_->message : fallback; }
  void reset() { g_clear_error(&error_); }

 private:
  GError* error_ = nullptr;
};

// Takes a list of g_free'd strings (a file chooser's names), frees it and
// answers its strings in order.
inline std::vector<std::string> take_string_list(GSList* list) {
  std::vector<std::string> out;
  for (GSList* l = list; l; l = l->next) out.emplace_back(static_cast<const char*>(l->data));
  g_slist_free_full(list, g_free);
  return out;
}

}  // namespace qv::platform
