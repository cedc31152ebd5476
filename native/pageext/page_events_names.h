// The user messages between the shell and its web process module (page_events.cc).
#pragma once

namespace qv::pageext {

// Shell to page: one event, its envelope `{"event":...,"payload":...}` as a JSON string.
inline constexpr char kEventMessage[] = "qv-event";
// Page to shell: the module runs in this page's web process and takes events.
inline constexpr char kReadyMessage[] = "qv-page-events-ready";
// The module's folder beside the executable, and its file name.
inline constexpr char kFolder[] = "page-extensions";
inline constexpr char kModuleFile[] = "libqv-page-events.so";

}  // namespace qv::pageext
