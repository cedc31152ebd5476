/*
 * Shows desktop notifications by D-Bus calls and brings clicks on them back to a handler. start()
 * subscribes to the server's signals on the bus thread; show() sends Notify and keeps the extra
 * map in shown_ under the id the server answers; on_signal() looks that id up when a click arrives
 * and drops it when the notification closes. mu_ guards shown_, handler_ and markup_, because
 * signals arrive on the bus thread while the other methods may run elsewhere.
 */
#include "platform/dbus_notifier.h"

#include <cstring>

#include "platform/glib_handles.h"
#include "platform/markup.h"

namespace qv::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

}  // namespace

std::unique_ptr<DbusNotifier> DbusNotifier::start(std::shared_ptr<DbusThread> bus, std::string app_name,
                                                   std::string desktop_entry) {
  std::unique_ptr<DbusNotifier> n(new DbusNotifier());
  n->bus_ = std::move(bus);
  n->app_name_ = std::move(app_name);
  n->desktop_entry_ = std::move(desktop_entry);
  DbusNotifier* self = n.get();
  (void)n->bus_->run([self] {
    // Subscribes to every signal of the interface, as no member is named; on_signal() sorts them
    // by name. It receives `self` as a plain pointer, so the destructor has to unsubscribe.
    self->subscription_ = g_dbus_connection_signal_subscribe(self->bus_->connection(), kName, kName, nullptr, kPath,
                                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, self,
                                                             nullptr);
    return core::ok_status();
  });
  return n;
}

DbusNotifier::~DbusNotifier() {
  // GLib's subscription ids are never 0, so 0 means there is nothing to undo. Unsubscribing runs
  // on the thread that dispatches on_signal(), so the two cannot overlap.
  if (bus_ && subscription_) {
    (void)bus_->run([this] {
      g_dbus_connection_signal_unsubscribe(bus_->connection(), subscription_);
      return core::ok_status();
    });
  }
  bus_.reset();
}

// The handler is later called on the bus thread, not on the thread that set it.
void DbusNotifier::on_activated(Activated handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void DbusNotifier::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                             GVariant* params, gpointer data) {
  auto* self = static_cast<DbusNotifier*>(data);
  // The type is checked first because g_variant_get() requires a value that matches its format.
  if (std::strcmp(signal, "ActionInvoked") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* action = nullptr;
    // With &s the string is borrowed from `params`: it must not be freed or kept.
    g_variant_get(params, "(u&s)", &id, &action);
    if (std::strcmp(action, "default") != 0) return;
    std::map<std::string, std::string> extra;
    Activated handler;
    {
      std::lock_guard lock(self->mu_);
      auto it = self->shown_.find(id);
      // Another program's notification on the same server.
      if (it == self->shown_.end()) return;
      // Map and handler are copied so that the handler runs without mu_; one that calls show()
      // would otherwise block on the lock its own thread holds.
      extra = it->second;
      handler = self->handler_;
    }
    if (handler) handler(extra);
  } else if (std::strcmp(signal, "NotificationClosed") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    std::lock_guard lock(self->mu_);
    self->shown_.erase(id);
  }
}

// Locks mu_ itself, so show() has to call it before taking that lock.
bool DbusNotifier::body_markup() {
  {
    std::lock_guard lock(mu_);
    if (markup_) return *markup_;
  }
  GVariantPtr reply(g_dbus_connection_call_sync(bus_->connection(), kName, kPath, kName, "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
                                                nullptr));
  bool markup = false;
  if (reply) {
    GVariantIter* caps = nullptr;
    // The iterator is allocated here and must be freed; the strings it yields belong to the reply.
    g_variant_get(reply.get(), "(as)", &caps);
    const char* cap = nullptr;
    while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || std::strcmp(cap, "body-markup") == 0;
    g_variant_iter_free(caps);
  }
  std::lock_guard lock(mu_);
  // A server that did not answer is asked again next time.
  if (reply) markup_ = markup;
  return markup;
}

core::Status DbusNotifier::show(const Notification& n) {
  // Titles and bodies come from conversations and tools: with body-markup
  // on, an unescaped body could add links or images.
  const bool markup = body_markup();
  // Escapes only for servers that read markup; others would show the escapes as plain text.
  const std::string body = n.body ? (markup ? escape_markup(*n.body) : *n.body) : std::string();
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The list is flat, each action's key followed by its label.
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", n.action_label && !n.action_label->empty() ? n.action_label->c_str() : "Open");
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
  if (!n.sound) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  GErrorSlot error;
  // The map entry must exist before the server can report a click, so the
  // lock is held across the call; signals wait for it on the bus thread.
  std::lock_guard lock(mu_);
  // The 0 asks for a new notification instead of replacing one, and -1 leaves the expiry to the
  // server. g_variant_new() consumes both builders.
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus_->connection(), kName, kPath, kName, "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", n.title.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
  if (!reply) return core::err(error.message_or("no answer from the notification service"));
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  // Assigning replaces an old entry if the server uses an id again.
  shown_[id] = n.extra;
  return core::ok_status();
}

}  // namespace qv::platform
