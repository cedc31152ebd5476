// Owning handles for the GLib and GIO objects the probes use, so no unref or
// free is scattered through the logic.
#pragma once

#include <gio/gio.h>

#include <memory>

namespace qv::platform {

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
  void reset() { g_clear_error(&error_); }

 private:
  GError* error_ = nullptr;
};

}  // namespace qv::platform
