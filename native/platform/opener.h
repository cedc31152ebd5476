// Handing files and web addresses to the desktop: a file opens with the
// default application registered for its content type, an address with the
// default handler of its scheme, and an item is revealed in the file manager.
// The target itself is never executed: only a registered handler is started,
// with the target as its argument. GIO only, no GTK, so the test host has it.
#pragma once

#include <string>

#include "core/result.h"

namespace qv::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // An existing local file or folder, by absolute path.
  virtual core::Status open_path(const std::string& path) = 0;
  // An address (https:, mailto:, ...); the caller has checked the scheme.
  virtual core::Status open_uri(const std::string& uri) = 0;
  // Shows the item selected in the file manager (org.freedesktop.FileManager1
  // on the session bus), else opens the folder that holds it.
  virtual core::Status reveal_path(const std::string& path) = 0;
};

// The desktop's handlers through GIO and the session bus.
Opener& desktop_opener();

}  // namespace qv::platform
