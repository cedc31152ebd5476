// The accessibility helper: a child process (this program re-executed with
// a hidden sub-command) that owns libatspi, so that nothing of its global
// state is shared with the toolkit's own accessibility bridge in the app.
// It answers one request at a time (platform/ax_wire.h) and keeps the live
// objects of the elements it sent in a table, under the numbers they carry.
#pragma once

#include "platform/gui_access.h"

namespace qv::platform {

inline constexpr const char* kAccessibilityHelperSubcommand = "__atspi";

// Serves requests read from `in_fd` with `layer`, writing the answers to
// `out_fd`, until the input ends. 0 at the end of input, 1 when a read or
// write failed, 2 when the input was out of step (a bad frame).
int serve_accessibility(Accessibility& layer, int in_fd, int out_fd);

// The child's entry: argv = {program, kAccessibilityHelperSubcommand}.
// Requests on standard input, answers on standard output; what the layer
// prints goes to standard error.
int accessibility_helper_main(int argc, char** argv);

}  // namespace qv::platform
