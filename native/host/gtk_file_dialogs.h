// The system file and folder pickers for command bodies: GTK's native file
// chooser, shown from the main loop over the main window.
#pragma once

#include <memory>

#include "core/dialogs.h"

namespace qv::host {

std::shared_ptr<core::FileDialogs> make_gtk_file_dialogs();

}  // namespace qv::host
