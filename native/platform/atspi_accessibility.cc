#include "platform/atspi_accessibility.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/thread_name.h"
#include "platform/atspi_roles.h"

namespace qv::platform {
namespace {

std::string take(gchar* s) {
  if (!s) return {};
  std::string out(s);
  g_free(s);
  return out;
}

std::string error_text(GError*& e, const char* fallback) {
  std::string t = e && e->message ? e->message : fallback;
  if (e) g_clear_error(&e);
  return t;
}

std::optional<std::string> present(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Whether a bus answers at `address`: the launcher may still own its name on
// the session bus after its socket is gone, and libatspi crashes when the
// connection it asks for fails.
bool bus_answers(const char* address) {
  GError* err = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_clear_error(&err);
  if (!c) return false;
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
  return true;
}

// Whether the accessibility bus can be found the way libatspi looks for it,
// and answers there.
bool a11y_bus_reachable() {
  if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) return bus_answers(a);
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                &err);
  g_object_unref(bus);
  g_clear_error(&err);
  if (!reply) return false;
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  const bool ok = address && *address && bus_answers(address);
  g_variant_unref(reply);
  return ok;
}

}  // namespace

// The thread that owns libatspi, and the element handles that keep objects.
class AtspiAccessibility::Worker : public std::enable_shared_from_this<Worker> {
 public:
  Worker() : thread_([this] { run(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // Runs `f` on the owning thread and waits for its result.
  template <class F>
  auto call(F f) -> decltype(f()) {
    using R = decltype(f());
    std::packaged_task<R()> task(std::move(f));
    auto fut = task.get_future();
    post([&task] { task(); });
    return fut.get();
  }

  void post(std::function<void()> f) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(f));
    }
    cv_.notify_one();
  }

  // Runs on the owning thread.
  core::Status ready() {
    if (init_status_ == 0 || init_status_ == 1) return core::ok_status();
    // libatspi aborts the process when it finds no bus: look first.
    if (!a11y_bus_reachable()) {
      return core::err("The accessibility bus is not running (no org.a11y.Bus on the session bus)");
    }
    init_status_ = atspi_init();
    if (init_status_ == 0 || init_status_ == 1) {
      // Its D-Bus traffic is dispatched here, never by the app's main loop.
      atspi_set_main_context(context_);
      // Bounded calls: a hung application costs at most this long per call.
      atspi_set_timeout(1500, 15000);
      return core::ok_status();
    }
    return core::err("The accessibility bus is not running (AT-SPI could not connect)");
  }

 private:
  void run() {
    core::set_thread_name("qv-atspi");
    context_ = g_main_context_new();
    for (;;) {
      std::deque<std::function<void()>> batch;
      {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_ || !tasks_.empty(); });
        if (stop_ && tasks_.empty()) break;
        batch.swap(tasks_);
      }
      for (auto& t : batch) t();
      while (g_main_context_iteration(context_, FALSE)) {
      }
    }
    g_main_context_unref(context_);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  int init_status_ = -1;
  GMainContext* context_ = nullptr;
  std::thread thread_;
};

namespace {

// Keeps one AT-SPI object; released on the owning thread.
struct Handle {
  AtspiAccessible* obj = nullptr;
  std::weak_ptr<AtspiAccessibility::Worker> worker;
  bool embedding = false;  // shown by its rectangle (see shown_by_embedding)
  ~Handle() {
    if (auto w = worker.lock()) {
      w->post([o = obj] { g_object_unref(o); });
    }
  }
};

AtspiAccessible* object_of(const AxElement& e) {
  auto h = std::static_pointer_cast<const Handle>(e.handle);
  return h ? h->obj : nullptr;
}

bool embedding_of(const AxElement& e) {
  auto h = std::static_pointer_cast<const Handle>(e.handle);
  return h && h->embedding;
}

void mark_embedding(AxElement& e) {
  e.states.visible = true;
  std::const_pointer_cast<Handle>(std::static_pointer_cast<const Handle>(e.handle))->embedding = true;
}

guint process_of(AtspiAccessible* a) {
  GError* err = nullptr;
  const guint pid = atspi_accessible_get_process_id(a, &err);
  g_clear_error(&err);
  return pid;
}

// A page embedded from another process (a web view's web process) reports
// SHOWING only from its document down: the socket that embeds it and the
// page's containers above the document leave it off although they are on
// screen. There a container with a rectangle counts as shown when it is the
// socket (its one child lives in another process), the plug (it lives in
// another process than its parent), or below one of those.
bool shown_by_embedding(AtspiAccessible* parent, bool parent_embedding, AtspiAccessible* child, const AxElement& e) {
  if (e.states.visible || (e.role != AxRole::Group && e.role != AxRole::Unknown)) return false;
  if (!e.bounds || e.bounds->width == 0 || e.bounds->height == 0) return false;
  if (parent_embedding) return true;
  const guint pid = process_of(child);
  if (pid != process_of(parent)) return true;
  GError* err = nullptr;
  if (atspi_accessible_get_child_count(child, &err) != 1) {
    g_clear_error(&err);
    return false;
  }
  AtspiAccessible* inner = atspi_accessible_get_child_at_index(child, 0, &err);
  g_clear_error(&err);
  if (!inner) return false;
  const bool remote = process_of(inner) != pid;
  g_object_unref(inner);
  return remote;
}

// Reads one element. Runs on the owning thread.
AxElement read_element(AtspiAccessible* a, const std::shared_ptr<AtspiAccessibility::Worker>& worker) {
  AxElement e;
  GError* err = nullptr;
  const AtspiRole role = atspi_accessible_get_role(a, &err);
  g_clear_error(&err);
  e.name = present(take(atspi_accessible_get_name(a, &err)));
  g_clear_error(&err);
  e.description = present(take(atspi_accessible_get_description(a, &err)));
  g_clear_error(&err);
  e.stable_id = present(take(atspi_accessible_get_accessible_id(a, &err)));
  // Some toolkits (WebKit) put internal object numbers there: no name a
  // developer gave, and no label for anyone.
  if (e.stable_id && e.stable_id->find_first_not_of("0123456789") == std::string::npos) e.stable_id.reset();
  g_clear_error(&err);
  const guint pid = atspi_accessible_get_process_id(a, &err);
  if (!err && pid) e.pid = pid;
  g_clear_error(&err);
  std::string xml_roles;
  if (GHashTable* attrs = atspi_accessible_get_attributes(a, &err)) {
    if (auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, "xml-roles"))) xml_roles = v;
    g_hash_table_unref(attrs);
  }
  g_clear_error(&err);
  AtspiStateSet* ss = atspi_accessible_get_state_set(a);
  auto has = [ss](AtspiStateType t) { return ss && atspi_state_set_contains(ss, t); };
  e.role = role_from_atspi(role, has(ATSPI_STATE_MULTI_LINE), xml_roles);
  e.states.enabled = has(ATSPI_STATE_ENABLED) || has(ATSPI_STATE_SENSITIVE);
  // An application element never reports SHOWING (its windows do); it is
  // as shown as whatever it holds.
  e.states.visible = has(ATSPI_STATE_SHOWING) || role == ATSPI_ROLE_APPLICATION;
  e.states.focused = has(ATSPI_STATE_FOCUSED);
  e.states.active = has(ATSPI_STATE_ACTIVE);
  e.states.selected = has(ATSPI_STATE_SELECTED);
  e.states.editable = has(ATSPI_STATE_EDITABLE);
  e.states.focusable = has(ATSPI_STATE_FOCUSABLE);
  e.states.modal = has(ATSPI_STATE_MODAL);
  e.states.required = has(ATSPI_STATE_REQUIRED);
  e.states.busy = has(ATSPI_STATE_BUSY);
  if (has(ATSPI_STATE_EXPANDABLE)) e.states.expanded = has(ATSPI_STATE_EXPANDED);
  const bool checkable = has(ATSPI_STATE_CHECKABLE) || role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON ||
                         role == ATSPI_ROLE_TOGGLE_BUTTON || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
                         role == ATSPI_ROLE_RADIO_MENU_ITEM;
  if (checkable) {
    e.states.checked = has(ATSPI_STATE_INDETERMINATE) ? AxChecked::Mixed
                       : (has(ATSPI_STATE_CHECKED) || has(ATSPI_STATE_PRESSED)) ? AxChecked::On
                                                                                 : AxChecked::Off;
  }
  if (has(ATSPI_STATE_SELECTABLE)) e.actions.emplace_back("select");
  if (ss) g_object_unref(ss);
  if (role == ATSPI_ROLE_PASSWORD_TEXT) e.attributes["uia_is_password"] = "true";
  if (role == ATSPI_ROLE_SCROLL_PANE) e.attributes["ax_role"] = "AXScrollArea";
  if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
    if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &err)) {
      if (r->width >= 0 && r->height >= 0 && !(r->x == -1 && r->y == -1 && r->width == -1)) {
        e.bounds = ScreenRect{r->x, r->y, static_cast<std::uint32_t>(r->width), static_cast<std::uint32_t>(r->height)};
      }
      g_free(r);
    }
    g_clear_error(&err);
    g_object_unref(c);
  }
  if (e.role == AxRole::TextField || e.role == AxRole::TextArea || e.role == AxRole::StaticText ||
      e.role == AxRole::ComboBox) {
    if (AtspiText* t = atspi_accessible_get_text_iface(a)) {
      const gint n = atspi_text_get_character_count(t, &err);
      g_clear_error(&err);
      if (n > 0) e.value = take(atspi_text_get_text(t, 0, n, &err));
      g_clear_error(&err);
      g_object_unref(t);
    }
  }
  if (AtspiValue* v = atspi_accessible_get_value_iface(a)) {
    e.numeric_value = atspi_value_get_current_value(v, &err);
    g_clear_error(&err);
    e.min_value = atspi_value_get_minimum_value(v, &err);
    g_clear_error(&err);
    e.max_value = atspi_value_get_maximum_value(v, &err);
    g_clear_error(&err);
    if (!e.value) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", *e.numeric_value);
      e.value = buf;
    }
    g_object_unref(v);
  }
  if (AtspiAction* act = atspi_accessible_get_action_iface(a)) {
    const gint n = atspi_action_get_n_actions(act, &err);
    g_clear_error(&err);
    for (gint i = 0; i < n; ++i) {
      const std::string name = take(atspi_action_get_action_name(act, i, &err));
      g_clear_error(&err);
      const std::string_view word = action_word_from_atspi(name);
      if (!word.empty()) e.actions.emplace_back(word);
      if (word == "press" && checkable) e.actions.emplace_back("toggle");
    }
    g_object_unref(act);
  }
  auto h = std::make_shared<Handle>();
  h->obj = static_cast<AtspiAccessible*>(g_object_ref(a));
  h->worker = worker;
  e.handle = h;
  return e;
}

// The index of the named action (by its word), or -1.
gint find_action(AtspiAction* act, std::string_view word) {
  GError* err = nullptr;
  const gint n = atspi_action_get_n_actions(act, &err);
  g_clear_error(&err);
  for (gint i = 0; i < n; ++i) {
    const std::string name = take(atspi_action_get_action_name(act, i, &err));
    g_clear_error(&err);
    if (action_word_from_atspi(name) == word) return i;
  }
  return -1;
}

core::Status do_word(AtspiAccessible* a, std::string_view word) {
  AtspiAction* act = atspi_accessible_get_action_iface(a);
  if (!act) return core::err("the element offers no actions");
  const gint i = find_action(act, word);
  GError* err = nullptr;
  core::Status s = core::ok_status();
  if (i < 0) s = core::err("the element offers no " + std::string(word) + " action");
  else if (!atspi_action_do_action(act, i, &err)) s = core::err(error_text(err, "the action failed"));
  g_object_unref(act);
  return s;
}

core::Status select_in_parent(AtspiAccessible* a) {
  GError* err = nullptr;
  AtspiAccessible* parent = atspi_accessible_get_parent(a, &err);
  g_clear_error(&err);
  if (!parent) return core::err("the element has no parent to select it in");
  const gint index = atspi_accessible_get_index_in_parent(a, &err);
  g_clear_error(&err);
  AtspiSelection* sel = atspi_accessible_get_selection_iface(parent);
  core::Status s = core::ok_status();
  if (!sel) {
    s = do_word(a, "select");
  } else {
    if (!atspi_selection_select_child(sel, index, &err)) s = core::err(error_text(err, "selection refused"));
    g_object_unref(sel);
  }
  g_object_unref(parent);
  return s;
}

std::optional<bool> a11y_status(std::optional<bool> set) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return std::nullopt;
  }
  GVariant* reply = nullptr;
  if (set) {
    reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(*set)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
    if (reply) g_variant_unref(reply);
    g_clear_error(&err);
  }
  reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&err);
    return std::nullopt;
  }
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  std::optional<bool> out;
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(inner);
  if (inner) g_variant_unref(inner);
  g_variant_unref(reply);
  return out;
}

}  // namespace

AtspiAccessibility::AtspiAccessibility() : worker_(std::make_shared<Worker>()) {}
AtspiAccessibility::~AtspiAccessibility() = default;

void AtspiAccessibility::begin_command() {
  worker_->call([w = worker_] {
    if (!w->ready()) return;
    // Reads after this are live: a changed or removed element is noticed.
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return;
    atspi_accessible_clear_cache(desktop);
    g_object_unref(desktop);
  });
}

core::Result<std::vector<AxApp>> AtspiAccessibility::running_apps() {
  return worker_->call([w = worker_]() -> core::Result<std::vector<AxApp>> {
    if (auto s = w->ready(); !s) return core::err(s.error());
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return core::err("The accessibility registry has no desktop");
    GError* err = nullptr;
    const gint n = atspi_accessible_get_child_count(desktop, &err);
    if (err) {
      g_object_unref(desktop);
      return core::err("Cannot list applications on the accessibility bus: " + error_text(err, "no reply"));
    }
    std::vector<AxApp> out;
    for (gint i = 0; i < n; ++i) {
      AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &err);
      g_clear_error(&err);
      if (!app) continue;
      AxApp rec;
      rec.root = read_element(app, w);
      rec.name = rec.root.name.value_or("");
      rec.pid = rec.root.pid;
      // The application's frames tell which one is in front.
      const gint kids = atspi_accessible_get_child_count(app, &err);
      g_clear_error(&err);
      rec.top_levels = kids > 0 ? static_cast<std::size_t>(kids) : 0;
      for (gint k = 0; k < kids && !rec.focused; ++k) {
        if (AtspiAccessible* top = atspi_accessible_get_child_at_index(app, k, &err)) {
          if (AtspiStateSet* ss = atspi_accessible_get_state_set(top)) {
            rec.focused = atspi_state_set_contains(ss, ATSPI_STATE_ACTIVE);
            g_object_unref(ss);
          }
          g_object_unref(top);
        }
        g_clear_error(&err);
      }
      g_object_unref(app);
      out.push_back(std::move(rec));
    }
    g_object_unref(desktop);
    return out;
  });
}

core::Result<AxApp> AtspiAccessibility::app_by_pid(std::uint32_t pid) {
  auto apps = running_apps();
  if (!apps) return core::err(apps.error());
  for (auto& a : *apps) {
    if (a.pid == pid) return std::move(a);
  }
  return core::err("no application with process id " + std::to_string(pid) + " is on the accessibility bus");
}

core::Result<AxApp> AtspiAccessibility::focused_app() {
  auto apps = running_apps();
  if (!apps) return core::err(apps.error());
  for (auto& a : *apps) {
    if (a.focused) return std::move(a);
  }
  return core::err("no application has an active window");
}

core::Result<std::vector<AxElement>> AtspiAccessibility::element_children(const AxElement& element) {
  AtspiAccessible* a = object_of(element);
  if (!a) return core::err("the element has no live object");
  const bool parent_embedding = embedding_of(element);
  return worker_->call([w = worker_, a, parent_embedding]() -> core::Result<std::vector<AxElement>> {
    GError* err = nullptr;
    const gint n = atspi_accessible_get_child_count(a, &err);
    if (err) return core::err(error_text(err, "the element is gone"));
    std::vector<AxElement> out;
    out.reserve(n > 0 ? n : 0);
    for (gint i = 0; i < n; ++i) {
      AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, &err);
      if (!c) {
        g_clear_error(&err);
        // Keep the indices: a child that cannot be read is an empty element.
        AxElement blank;
        blank.states.visible = false;
        out.push_back(std::move(blank));
        continue;
      }
      AxElement e = read_element(c, w);
      if (shown_by_embedding(a, parent_embedding, c, e)) mark_embedding(e);
      out.push_back(std::move(e));
      g_object_unref(c);
    }
    return out;
  });
}

core::Result<AxElement> AtspiAccessibility::reread(const AxElement& element) {
  AtspiAccessible* a = object_of(element);
  if (!a) return core::err("the element has no live object");
  const bool embedding = embedding_of(element);
  return worker_->call([w = worker_, a, embedding]() -> core::Result<AxElement> {
    atspi_accessible_clear_cache(a);
    GError* err = nullptr;
    atspi_accessible_get_role(a, &err);
    if (err) return core::err(error_text(err, "the element is gone"));
    AxElement e = read_element(a, w);
    if (embedding && e.bounds && e.bounds->width > 0 && e.bounds->height > 0) mark_embedding(e);
    return e;
  });
}

core::Status AtspiAccessibility::act(const AxElement& element, AxAction action, std::string_view value_in) {
  AtspiAccessible* a = object_of(element);
  if (!a) return core::err("the element has no live object");
  const std::string value(value_in);
  const bool expanded = element.states.expanded.value_or(false);
  return worker_->call([a, action, value, expanded]() -> core::Status {
    GError* err = nullptr;
    switch (action) {
      case AxAction::Press: {
        for (const char* word : {"press", "toggle"}) {
          if (do_word(a, word)) return core::ok_status();
        }
        if (select_in_parent(a)) return core::ok_status();
        if (do_word(a, expanded ? "collapse" : "expand")) return core::ok_status();
        return core::err("the element offers no press, toggle, select or expand action");
      }
      case AxAction::Toggle:
        if (do_word(a, "toggle")) return core::ok_status();
        return do_word(a, "press");
      case AxAction::Select: return select_in_parent(a);
      case AxAction::Expand:
      case AxAction::Collapse: {
        const bool want = action == AxAction::Expand;
        if (do_word(a, want ? "expand" : "collapse")) return core::ok_status();
        if (want != expanded) return do_word(a, "press");
        return core::ok_status();
      }
      case AxAction::ShowMenu: return do_word(a, "show_menu");
      case AxAction::Blur: return core::err("AT-SPI cannot move the keyboard focus away from an element");
      case AxAction::Focus:
      case AxAction::ScrollIntoView: {
        AtspiComponent* c = atspi_accessible_get_component_iface(a);
        if (!c) return core::err("the element has no on-screen component");
        const gboolean ok = action == AxAction::Focus ? atspi_component_grab_focus(c, &err)
                                                      : atspi_component_scroll_to(c, ATSPI_SCROLL_ANYWHERE, &err);
        g_object_unref(c);
        if (!ok) return core::err(error_text(err, "the element refused"));
        return core::ok_status();
      }
      case AxAction::Increment:
      case AxAction::Decrement: {
        AtspiValue* v = atspi_accessible_get_value_iface(a);
        if (!v) return core::err("the element has no value range");
        double step = atspi_value_get_minimum_increment(v, &err);
        g_clear_error(&err);
        if (!(step > 0)) step = 1.0;
        const double cur = atspi_value_get_current_value(v, &err);
        g_clear_error(&err);
        const gboolean ok = atspi_value_set_current_value(v, action == AxAction::Increment ? cur + step : cur - step, &err);
        g_object_unref(v);
        if (!ok) return core::err(error_text(err, "the value was refused"));
        return core::ok_status();
      }
      case AxAction::SetValue:
      case AxAction::TypeText: {
        if (AtspiEditableText* t = atspi_accessible_get_editable_text_iface(a)) {
          gboolean ok;
          if (action == AxAction::SetValue) {
            ok = atspi_editable_text_set_text_contents(t, value.c_str(), &err);
          } else {
            gint at = -1;
            if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
              at = atspi_text_get_caret_offset(text, &err);
              g_clear_error(&err);
              if (at < 0) at = atspi_text_get_character_count(text, &err);
              g_clear_error(&err);
              g_object_unref(text);
            }
            ok = atspi_editable_text_insert_text(t, at < 0 ? 0 : at, value.c_str(), static_cast<gint>(value.size()), &err);
          }
          g_object_unref(t);
          if (!ok) return core::err(error_text(err, "the text was refused"));
          return core::ok_status();
        }
        if (action == AxAction::SetValue) {
          if (AtspiValue* v = atspi_accessible_get_value_iface(a)) {
            char* end = nullptr;
            const double d = std::strtod(value.c_str(), &end);
            if (value.empty() || (end && *end)) {
              g_object_unref(v);
              return core::err("the element takes a number, not \"" + value + "\"");
            }
            const gboolean ok = atspi_value_set_current_value(v, d, &err);
            g_object_unref(v);
            if (!ok) return core::err(error_text(err, "the value was refused"));
            return core::ok_status();
          }
        }
        return core::err("the element has no editable text");
      }
    }
    return core::err("unknown action");
  });
}

std::optional<bool> AtspiAccessibility::enabled() { return a11y_status(std::nullopt); }

core::Status AtspiAccessibility::set_enabled(bool on) {
  if (a11y_status(on) != on) return core::err("the accessibility switch could not be set");
  return core::ok_status();
}

}  // namespace qv::platform
