/*
 * Shows GTK's native chooser and hands the chosen paths to a handler. Every pick goes through
 * show, which posts the work to the main loop and returns before the dialog opens; on_response
 * later collects the answer, frees the dialog and calls the handler.
 */
#include "host/gtk_file_dialogs.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/main_thread.h"
#include "host/shell_state.h"
#include "platform/glib_handles.h"

namespace qv::host {
namespace {

using Paths = std::optional<std::vector<std::string>>;

// Owns the handler until the dialog answers; its deleter frees the dialog.
struct PendingPick {
  // Receives nullopt for any response other than accept.
  std::function<void(Paths)> done;
};

// Takes back ownership of both the pick and the dialog. The filenames must be read before the
// reset, which drops the dialog.
void on_response(GtkNativeDialog* d, gint response, gpointer data) {
  std::unique_ptr<PendingPick> p(static_cast<PendingPick*>(data));
  Paths out;
  platform::GObjectPtr<GtkNativeDialog> dialog(d);
  if (response == GTK_RESPONSE_ACCEPT) out = platform::take_string_list(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d)));
  dialog.reset();
  // Answer after the dialog is gone, so a handler that opens another works.
  p->done(std::move(out));
}

void show(GtkFileChooserAction action, bool multiple, std::function<void(Paths)> done) {
  // The lambda is mutable so that done can be moved out of it; a const capture would be copied.
  run_on_main([action, multiple, done = std::move(done)]() mutable {
    GtkWindow* owner = shell().window ? GTK_WINDOW(shell().window) : nullptr;
    GtkFileChooserNative* d = gtk_file_chooser_native_new(nullptr, owner, action, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), multiple);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    // Held as a raw pointer by the signal connection until on_response wraps it again.
    auto* p = new PendingPick{std::move(done)};
    g_signal_connect(d, "response", G_CALLBACK(on_response), p);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
  });
}

class GtkFileDialogs final : public core::FileDialogs {
 public:
  void pick_files(PathsHandler done) override {
    show(GTK_FILE_CHOOSER_ACTION_OPEN, true, std::move(done));
  }
  void pick_folders(PathsHandler done) override {
    show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, true, std::move(done));
  }
  void pick_folder(PathHandler done) override {
    // Adapts the list answer to a handler that takes a single path.
    show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, [done = std::move(done)](Paths paths) {
      // Cancel, or an accept that named nothing, answers nothing.
      if (!paths || paths->empty()) return done(std::nullopt);
      done(std::move(paths->front()));
    });
  }
};

}  // namespace

std::shared_ptr<core::FileDialogs> make_gtk_file_dialogs() { return std::make_shared<GtkFileDialogs>(); }

}  // namespace qv::host
