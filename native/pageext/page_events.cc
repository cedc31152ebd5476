// The shell's events, delivered inside the web process.
//
// The shell used to hand each event to the page by evaluating a script from the UI process.
// WebKitGTK answers every evaluation with its result, and to read that answer it builds a
// JavaScript engine of its own in the UI process on the first one: 3-4 MB of the shell's
// memory for results the shell never reads. This module is loaded by the web process (the
// shell points the web context at its folder) and takes the events as user messages instead:
// their payload is a string, which needs no engine in the UI process.
//
// Each event is handed to the page exactly as the evaluated script did: the top frame's
// `window.__QUORVIK_INTERNALS__.deliver(envelope)`, on the app's origin only, in the order the
// messages arrive (the same connection and order as the evaluations). The module tells the
// shell it is there once per page, so a web process without it keeps the evaluated scripts.
#include <cstdio>
#include <cstring>
#include <string>

#include <webkit2/webkit-web-extension.h>

#include "pageext/page_events_names.h"

namespace {

std::string g_origin;  // the app's origin, from the shell; events reach its pages only

bool on_app_origin(const char* uri) {
  if (!uri || g_origin.empty()) return false;
  const std::size_t n = g_origin.size();
  return std::strncmp(uri, g_origin.c_str(), n) == 0 && uri[n] == '/';
}

// The top frame, or null. Marked deprecated for engines that may keep a page's top frame in
// another process; the app's top frame is always on its own origin and in this process.
WebKitFrame* top_frame(WebKitWebPage* page) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
}

void deliver(WebKitWebPage* page, const char* json) {
  WebKitFrame* frame = top_frame(page);
  if (!frame || !on_app_origin(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* internals = jsc_context_get_value(context, "__QUORVIK_INTERNALS__");
  // Before the document-start script ran, or on a page without it: nothing listens yet, as
  // when the evaluated script found no internals object.
  if (jsc_value_is_object(internals)) {
    JSCValue* envelope = jsc_value_new_from_json(context, json);
    if (envelope && jsc_value_is_object(envelope)) {
      JSCValue* result =
          jsc_value_object_invoke_method(internals, "deliver", JSC_TYPE_VALUE, envelope, G_TYPE_NONE);
      if (result) g_object_unref(result);
    }
    if (envelope) g_object_unref(envelope);
    if (JSCException* thrown = jsc_context_get_exception(context)) {
      std::fprintf(stderr, "[quorvik] event delivery failed: %s\n", jsc_exception_get_message(thrown));
      jsc_context_clear_exception(context);
    }
  }
  g_object_unref(internals);
  g_object_unref(context);
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), qv::pageext::kEventMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
    deliver(page, g_variant_get_string(parameters, nullptr));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(qv::pageext::kReadyMessage, nullptr), nullptr,
                                       nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) g_origin = g_variant_get_string(data, nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
