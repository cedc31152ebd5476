// File and message dialogs, answered when the user closes them.
#include <memory>

#include "core/args.h"
#include "host/main_thread.h"
#include "host/shell_state.h"
#include "platform/glib_handles.h"

namespace qv::host {
namespace {

using core::CommandCall;
namespace json = boost::json;

std::string text_of(const json::object& o, const char* k) {
  const json::value* v = o.if_contains(k);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}
bool flag_of(const json::object& o, const char* k) {
  const json::value* v = o.if_contains(k);
  return v && v->is_bool() && v->get_bool();
}

struct Pending {
  CommandCall call;
  bool multiple = false;
};

void on_file_response(GtkNativeDialog* d, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  platform::GObjectPtr<GtkNativeDialog> dialog(d);
  if (response != GTK_RESPONSE_ACCEPT) {
    p->call.reply.resolve(nullptr);
  } else if (p->multiple) {
    json::array a;
    for (auto& f : platform::take_string_list(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d)))) a.emplace_back(f);
    p->call.reply.resolve(a);
  } else {
    platform::GCharPtr f(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
    p->call.reply.resolve(f ? json::value(f.get()) : json::value(nullptr));
  }
}

void file_dialog(CommandCall call, bool save) {
  auto opts = core::arg_optional_value(call, "options");
  if (!opts) return call.reply.reject(opts.error());
  json::object o = opts->has_value() && (*opts)->is_object() ? (*opts)->get_object() : json::object();
  const bool directory = !save && flag_of(o, "directory");
  GtkFileChooserAction action =
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_of(o, "title");
  GtkFileChooserNative* d = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                        GTK_WINDOW(shell().window), action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
  const bool multiple = !save && flag_of(o, "multiple");
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (std::string def = text_of(o, "defaultPath"); !def.empty()) {
    std::filesystem::path p(def);
    if (std::filesystem::is_directory(p)) gtk_file_chooser_set_current_folder(fc, p.c_str());
    else {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(fc, p.filename().c_str());
    }
  }
  if (const json::value* filters = o.if_contains("filters"); filters && filters->is_array()) {
    for (const auto& f : filters->get_array()) {
      if (!f.is_object()) continue;
      GtkFileFilter* ff = gtk_file_filter_new();
      gtk_file_filter_set_name(ff, text_of(f.get_object(), "name").c_str());
      if (const json::value* ext = f.get_object().if_contains("extensions"); ext && ext->is_array()) {
        for (const auto& e : ext->get_array()) {
          if (e.is_string()) gtk_file_filter_add_pattern(ff, ("*." + std::string(e.get_string())).c_str());
        }
      }
      gtk_file_chooser_add_filter(fc, ff);
    }
  }
  auto* p = new Pending{std::move(call), multiple};
  g_signal_connect(d, "response", G_CALLBACK(on_file_response), p);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

struct MessagePending {
  CommandCall call;
  bool boolean_answer;
};

void on_message_response(GtkDialog* d, gint response, gpointer data) {
  std::unique_ptr<MessagePending> p(static_cast<MessagePending*>(data));
  const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  if (p->boolean_answer) p->call.reply.resolve(yes);
  else p->call.reply.resolve(nullptr);
  gtk_widget_destroy(GTK_WIDGET(d));
}

void message_dialog(CommandCall call, bool two_buttons) {
  auto message = core::arg_string(call, "message");
  if (!message) return call.reply.reject(message.error());
  auto title = core::arg_optional_string(call, "title");
  auto kind = core::arg_optional_string(call, "kind");
  auto ok_label = core::arg_optional_string(call, "okLabel");
  auto cancel_label = core::arg_optional_string(call, "cancelLabel");
  if (!title || !kind || !ok_label || !cancel_label) return call.reply.reject("invalid dialog options");
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (*kind == std::optional<std::string>("warning")) type = GTK_MESSAGE_WARNING;
  if (*kind == std::optional<std::string>("error")) type = GTK_MESSAGE_ERROR;
  GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(shell().window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                        message->c_str());
  if (title->has_value()) gtk_window_set_title(GTK_WINDOW(d), (*title)->c_str());
  if (two_buttons) gtk_dialog_add_button(GTK_DIALOG(d), cancel_label->value_or("Cancel").c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(d), ok_label->value_or("OK").c_str(), GTK_RESPONSE_OK);
  auto* p = new MessagePending{std::move(call), two_buttons};
  g_signal_connect(d, "response", G_CALLBACK(on_message_response), p);
  gtk_widget_show_all(d);
}

void add_main(core::CommandBodies& b, const char* name, std::function<void(CommandCall)> body) {
  b.add_extra(name, core::CommandKind::Asynchronous, [body = std::move(body)](CommandCall call) {
    auto shared = std::make_shared<CommandCall>(std::move(call));
    run_on_main([body, shared] { body(std::move(*shared)); });
  });
}

}  // namespace

void register_dialog_plugins(core::CommandBodies& b) {
  add_main(b, "plugin:dialog|open", [](CommandCall c) { file_dialog(std::move(c), false); });
  add_main(b, "plugin:dialog|save", [](CommandCall c) { file_dialog(std::move(c), true); });
  add_main(b, "plugin:dialog|message", [](CommandCall c) { message_dialog(std::move(c), false); });
  add_main(b, "plugin:dialog|ask", [](CommandCall c) { message_dialog(std::move(c), true); });
  add_main(b, "plugin:dialog|confirm", [](CommandCall c) { message_dialog(std::move(c), true); });
}

}  // namespace qv::host
