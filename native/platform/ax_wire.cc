#include "platform/ax_wire.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace qv::platform::ax_wire {
namespace {

namespace json = core::json;

constexpr std::array<std::pair<AxAction, std::string_view>, 13> kActions{{
    {AxAction::Press, "press"},
    {AxAction::Focus, "focus"},
    {AxAction::Blur, "blur"},
    {AxAction::Toggle, "toggle"},
    {AxAction::Select, "select"},
    {AxAction::Expand, "expand"},
    {AxAction::Collapse, "collapse"},
    {AxAction::ShowMenu, "show_menu"},
    {AxAction::Increment, "increment"},
    {AxAction::Decrement, "decrement"},
    {AxAction::ScrollIntoView, "scroll_into_view"},
    {AxAction::SetValue, "set_value"},
    {AxAction::TypeText, "type_text"},
}};

constexpr std::array<std::pair<Op, std::string_view>, 9> kOps{{
    {Op::BeginCommand, "begin_command"},
    {Op::RunningApps, "running_apps"},
    {Op::AppByPid, "app_by_pid"},
    {Op::FocusedApp, "focused_app"},
    {Op::Children, "children"},
    {Op::Reread, "reread"},
    {Op::Act, "act"},
    {Op::Enabled, "enabled"},
    {Op::SetEnabled, "set_enabled"},
}};

constexpr std::array<std::pair<AxChecked, std::string_view>, 3> kChecked{
    {{AxChecked::Off, "off"}, {AxChecked::On, "on"}, {AxChecked::Mixed, "mixed"}}};

// Doubles cross as their shortest round-trip text: exact both ways, and the
// values a toolkit may report that JSON has no number for ("inf", "nan")
// survive.
json::value double_text(double d) {
  std::array<char, 64> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d);
  return json::string(std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data())));
}

void put_string(json::object& o, std::string_view key, const std::optional<std::string>& s) {
  if (s) o[key] = *s;
}

void put_double(json::object& o, std::string_view key, std::optional<double> d) {
  if (d) o[key] = double_text(*d);
}

// Reads one object's fields; every failure names the field's JSON pointer.
class Fields {
 public:
  static core::Result<Fields> of(const json::value& v, std::string pointer) {
    if (!v.is_object()) return core::err(where(pointer) + "is not an object");
    return Fields(v.get_object(), std::move(pointer));
  }

  const json::value* find(std::string_view key) const { return o_->if_contains(key); }
  std::string path(std::string_view key) const { return core::json_pointer_child(pointer_, key); }

  core::Status string(std::string_view key, std::optional<std::string>& out) const {
    const json::value* v = find(key);
    if (!v) return core::ok_status();
    if (!v->is_string()) return core::err(where(path(key)) + "is not a string");
    out = std::string(v->get_string());
    return core::ok_status();
  }
  core::Status string(std::string_view key, std::string& out) const {
    std::optional<std::string> s;
    if (auto st = string(key, s); !st) return st;
    if (!s) return missing(key);
    out = std::move(*s);
    return core::ok_status();
  }
  core::Status boolean(std::string_view key, std::optional<bool>& out) const {
    const json::value* v = find(key);
    if (!v) return core::ok_status();
    if (!v->is_bool()) return core::err(where(path(key)) + "is not a boolean");
    out = v->get_bool();
    return core::ok_status();
  }
  core::Status boolean(std::string_view key, bool& out) const {
    std::optional<bool> b;
    if (auto st = boolean(key, b); !st) return st;
    if (!b) return missing(key);
    out = *b;
    return core::ok_status();
  }
  template <class Int>
  core::Status integer(std::string_view key, std::optional<Int>& out) const {
    const json::value* v = find(key);
    if (!v) return core::ok_status();
    auto n = integer_value<Int>(*v, path(key));
    if (!n) return core::err(n.error());
    out = *n;
    return core::ok_status();
  }
  template <class Int>
  core::Status integer(std::string_view key, Int& out) const {
    std::optional<Int> n;
    if (auto st = integer(key, n); !st) return st;
    if (!n) return missing(key);
    out = *n;
    return core::ok_status();
  }
  core::Status number(std::string_view key, std::optional<double>& out) const {
    const json::value* v = find(key);
    if (!v) return core::ok_status();
    if (!v->is_string()) return core::err(where(path(key)) + "is not a number in text form");
    const json::string& s = v->get_string();
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
      return core::err(where(path(key)) + "is not a number in text form");
    }
    out = d;
    return core::ok_status();
  }
  core::Err missing(std::string_view key) const { return core::err(where(path(key)) + "is missing"); }

  template <class Int>
  static core::Result<Int> integer_value(const json::value& v, const std::string& pointer) {
    const auto bad = [&] {
      return core::err(where(pointer) + "is not an integer from " +
                       std::to_string(std::numeric_limits<Int>::min()) + " to " +
                       std::to_string(std::numeric_limits<Int>::max()));
    };
    if (v.is_uint64()) {
      const std::uint64_t u = v.get_uint64();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return bad();
      return static_cast<Int>(u);
    }
    if (!v.is_int64()) return bad();
    const std::int64_t i = v.get_int64();
    if (i < 0) {
      if constexpr (std::is_unsigned_v<Int>) {
        return bad();
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return bad();
      }
    } else if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return bad();
    }
    return static_cast<Int>(i);
  }

  static std::string where(const std::string& pointer) {
    return "at " + (pointer.empty() ? std::string("the top") : pointer) + ": ";
  }

 private:
  Fields(const json::object& o, std::string pointer) : o_(&o), pointer_(std::move(pointer)) {}
  const json::object* o_;
  std::string pointer_;
};

#define QV_TRY(expr)                                                       \
  do {                                                                     \
    if (auto st_ = (expr); !st_) return core::err(std::move(st_).error()); \
  } while (0)

std::optional<AxRole> role_from_name(std::string_view name) {
  for (int i = 0; i < kAxRoleCount; ++i) {
    const auto role = static_cast<AxRole>(i);
    if (ax_role_name(role) == name) return role;
  }
  return std::nullopt;
}

core::Result<AxStates> states_from_json(const json::value& v, const std::string& pointer) {
  auto f = Fields::of(v, pointer);
  if (!f) return core::err(f.error());
  AxStates s;
  QV_TRY(f->boolean("enabled", s.enabled));
  QV_TRY(f->boolean("visible", s.visible));
  QV_TRY(f->boolean("focused", s.focused));
  QV_TRY(f->boolean("active", s.active));
  QV_TRY(f->boolean("selected", s.selected));
  QV_TRY(f->boolean("editable", s.editable));
  QV_TRY(f->boolean("focusable", s.focusable));
  QV_TRY(f->boolean("modal", s.modal));
  QV_TRY(f->boolean("required", s.required));
  QV_TRY(f->boolean("busy", s.busy));
  QV_TRY(f->boolean("expanded", s.expanded));
  std::optional<std::string> checked;
  QV_TRY(f->string("checked", checked));
  if (checked) {
    for (const auto& [c, name] : kChecked) {
      if (name == *checked) s.checked = c;
    }
    if (!s.checked) return core::err(Fields::where(f->path("checked")) + "is not off, on or mixed");
  }
  return s;
}

core::Result<ScreenRect> rect_from_json(const json::value& v, const std::string& pointer) {
  auto f = Fields::of(v, pointer);
  if (!f) return core::err(f.error());
  ScreenRect r;
  QV_TRY(f->integer("x", r.x));
  QV_TRY(f->integer("y", r.y));
  QV_TRY(f->integer("width", r.width));
  QV_TRY(f->integer("height", r.height));
  return r;
}

core::Result<AxElement> element_at(const json::value& v, const std::string& pointer,
                                   const HandleFor& handle_for) {
  auto f = Fields::of(v, pointer);
  if (!f) return core::err(f.error());
  AxElement e;
  std::string role;
  QV_TRY(f->string("role", role));
  auto r = role_from_name(role);
  if (!r) return core::err(Fields::where(f->path("role")) + "is not a known role");
  e.role = *r;
  QV_TRY(f->string("name", e.name));
  QV_TRY(f->string("value", e.value));
  QV_TRY(f->string("description", e.description));
  QV_TRY(f->string("stable_id", e.stable_id));
  QV_TRY(f->integer("pid", e.pid));
  if (const json::value* b = f->find("bounds")) {
    auto rect = rect_from_json(*b, f->path("bounds"));
    if (!rect) return core::err(rect.error());
    e.bounds = *rect;
  }
  const json::value* states = f->find("states");
  if (!states) return f->missing("states");
  auto st = states_from_json(*states, f->path("states"));
  if (!st) return core::err(st.error());
  e.states = *st;
  QV_TRY(f->number("numeric_value", e.numeric_value));
  QV_TRY(f->number("min_value", e.min_value));
  QV_TRY(f->number("max_value", e.max_value));
  if (const json::value* a = f->find("actions")) {
    if (!a->is_array()) return core::err(Fields::where(f->path("actions")) + "is not an array");
    std::size_t i = 0;
    for (const json::value& word : a->get_array()) {
      if (!word.is_string()) {
        return core::err(Fields::where(core::json_pointer_child(f->path("actions"), i)) + "is not a string");
      }
      e.actions.emplace_back(word.get_string());
      ++i;
    }
  }
  if (const json::value* a = f->find("attributes")) {
    if (!a->is_object()) return core::err(Fields::where(f->path("attributes")) + "is not an object");
    for (const auto& kv : a->get_object()) {
      if (!kv.value().is_string()) {
        return core::err(Fields::where(core::json_pointer_child(f->path("attributes"), kv.key())) +
                         "is not a string");
      }
      e.attributes.emplace(std::string(kv.key()), std::string(kv.value().get_string()));
    }
  }
  std::optional<HandleId> id;
  QV_TRY(f->integer("handle", id));
  if (id) e.handle = handle_for(*id);
  return e;
}

core::Result<AxApp> app_at(const json::value& v, const std::string& pointer, const HandleFor& handle_for) {
  auto f = Fields::of(v, pointer);
  if (!f) return core::err(f.error());
  AxApp a;
  QV_TRY(f->string("name", a.name));
  QV_TRY(f->integer("pid", a.pid));
  QV_TRY(f->boolean("focused", a.focused));
  QV_TRY(f->integer("top_levels", a.top_levels));
  const json::value* root = f->find("root");
  if (!root) return f->missing("root");
  auto e = element_at(*root, f->path("root"), handle_for);
  if (!e) return core::err(e.error());
  a.root = std::move(*e);
  return a;
}

template <class T, class One>
core::Result<std::vector<T>> list_at(const json::value& v, const HandleFor& handle_for, One one) {
  if (!v.is_array()) return core::err(Fields::where("") + "is not an array");
  std::vector<T> out;
  out.reserve(v.get_array().size());
  std::size_t i = 0;
  for (const json::value& item : v.get_array()) {
    auto x = one(item, core::json_pointer_child("", i++), handle_for);
    if (!x) return core::err(x.error());
    out.push_back(std::move(*x));
  }
  return out;
}

// Parses a whole message; a repeated key is as bad as a wrong type, since
// either side would read a value the other did not mean.
core::Result<json::value> parse_message(std::string_view text) {
  auto parsed = core::parse_json(text);
  if (!parsed) return core::err(parsed.error());
  if (!parsed->duplicates.empty()) {
    const auto& d = parsed->duplicates.front();
    return core::err(Fields::where(d.object_pointer) + "the key \"" + d.key + "\" appears twice");
  }
  return std::move(parsed->value);
}

}  // namespace

std::string frame(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(kFrameHeaderBytes + payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out.append(payload);
  return out;
}

core::Result<std::size_t> payload_length(std::string_view header) {
  if (header.size() != kFrameHeaderBytes) return core::err("a frame header has 4 bytes");
  std::size_t n = 0;
  for (unsigned char c : header) n = (n << 8) | c;
  if (n == 0) return core::err("a frame announced an empty message");
  if (n > kMaxFrameBytes) {
    return core::err("a frame announced " + std::to_string(n) + " bytes, more than the limit of " +
                     std::to_string(kMaxFrameBytes));
  }
  return n;
}

core::Status FrameReader::feed(std::string_view bytes) {
  if (!broken_.empty()) return core::err(broken_);
  buffer_.append(bytes);
  if (buffer_.size() >= kFrameHeaderBytes) {
    auto n = payload_length(std::string_view(buffer_).substr(0, kFrameHeaderBytes));
    if (!n) {
      broken_ = n.error();
      return core::err(broken_);
    }
  }
  return core::ok_status();
}

std::optional<std::string> FrameReader::next() {
  if (!broken_.empty() || buffer_.size() < kFrameHeaderBytes) return std::nullopt;
  auto n = payload_length(std::string_view(buffer_).substr(0, kFrameHeaderBytes));
  if (!n) {
    broken_ = n.error();
    return std::nullopt;
  }
  if (buffer_.size() < kFrameHeaderBytes + *n) return std::nullopt;
  std::string payload = buffer_.substr(kFrameHeaderBytes, *n);
  buffer_.erase(0, kFrameHeaderBytes + *n);
  // The following frame's header, if it came along, is checked at once.
  if (buffer_.size() >= kFrameHeaderBytes) {
    if (auto m = payload_length(std::string_view(buffer_).substr(0, kFrameHeaderBytes)); !m)
      broken_ = m.error();
  }
  return payload;
}

json::value element_to_json(const AxElement& e, const IdOf& id_of) {
  json::object o;
  o["role"] = ax_role_name(e.role);
  put_string(o, "name", e.name);
  put_string(o, "value", e.value);
  put_string(o, "description", e.description);
  put_string(o, "stable_id", e.stable_id);
  if (e.pid) o["pid"] = *e.pid;
  if (e.bounds) {
    o["bounds"] = json::object{
        {"x", e.bounds->x}, {"y", e.bounds->y}, {"width", e.bounds->width}, {"height", e.bounds->height}};
  }
  const AxStates& s = e.states;
  json::object states{
      {"enabled", s.enabled},   {"visible", s.visible},   {"focused", s.focused},     {"active", s.active},
      {"selected", s.selected}, {"editable", s.editable}, {"focusable", s.focusable}, {"modal", s.modal},
      {"required", s.required}, {"busy", s.busy}};
  if (s.expanded) states["expanded"] = *s.expanded;
  if (s.checked) states["checked"] = kChecked[static_cast<std::size_t>(*s.checked)].second;
  o["states"] = std::move(states);
  put_double(o, "numeric_value", e.numeric_value);
  put_double(o, "min_value", e.min_value);
  put_double(o, "max_value", e.max_value);
  if (!e.actions.empty()) {
    json::array a;
    for (const auto& word : e.actions) a.emplace_back(word);
    o["actions"] = std::move(a);
  }
  if (!e.attributes.empty()) {
    json::object a;
    for (const auto& [k, v] : e.attributes) a[k] = v;
    o["attributes"] = std::move(a);
  }
  if (auto id = id_of(e)) o["handle"] = *id;
  return o;
}

json::value app_to_json(const AxApp& a, const IdOf& id_of) {
  json::object o;
  o["name"] = a.name;
  if (a.pid) o["pid"] = *a.pid;
  o["focused"] = a.focused;
  o["top_levels"] = static_cast<std::uint64_t>(a.top_levels);
  o["root"] = element_to_json(a.root, id_of);
  return o;
}

core::Result<AxElement> element_from_json(const json::value& v, const HandleFor& handle_for) {
  return element_at(v, "", handle_for);
}

core::Result<AxApp> app_from_json(const json::value& v, const HandleFor& handle_for) {
  return app_at(v, "", handle_for);
}

core::Result<std::vector<AxElement>> elements_from_json(const json::value& v, const HandleFor& handle_for) {
  return list_at<AxElement>(v, handle_for, element_at);
}

core::Result<std::vector<AxApp>> apps_from_json(const json::value& v, const HandleFor& handle_for) {
  return list_at<AxApp>(v, handle_for, app_at);
}

std::string_view action_name(AxAction action) { return kActions[static_cast<std::size_t>(action)].second; }

std::optional<AxAction> action_from_name(std::string_view name) {
  for (const auto& [a, n] : kActions) {
    if (n == name) return a;
  }
  return std::nullopt;
}

std::string request_text(const Request& r) {
  json::object o;
  o["op"] = kOps[static_cast<std::size_t>(r.op)].second;
  if (!r.release.empty()) {
    json::array ids;
    for (HandleId id : r.release) ids.emplace_back(id);
    o["release"] = std::move(ids);
  }
  switch (r.op) {
    case Op::Children:
    case Op::Reread: o["element"] = r.element; break;
    case Op::Act:
      o["element"] = r.element;
      o["action"] = action_name(r.action);
      o["value"] = r.value;
      o["expanded"] = r.expanded;
      break;
    case Op::AppByPid: o["pid"] = r.pid; break;
    case Op::SetEnabled: o["on"] = r.on; break;
    default: break;
  }
  return core::to_json(o);
}

core::Result<Request> parse_request(std::string_view text) {
  auto v = parse_message(text);
  if (!v) return core::err(v.error());
  auto f = Fields::of(*v, "");
  if (!f) return core::err(f.error());
  Request r;
  std::string op;
  QV_TRY(f->string("op", op));
  bool known = false;
  for (const auto& [o, name] : kOps) {
    if (name == op) {
      r.op = o;
      known = true;
    }
  }
  if (!known) return core::err(Fields::where(f->path("op")) + "is not a known operation");
  if (const json::value* ids = f->find("release")) {
    if (!ids->is_array()) return core::err(Fields::where(f->path("release")) + "is not an array");
    std::size_t i = 0;
    for (const json::value& id : ids->get_array()) {
      auto n = Fields::integer_value<HandleId>(id, core::json_pointer_child(f->path("release"), i++));
      if (!n) return core::err(n.error());
      r.release.push_back(*n);
    }
  }
  switch (r.op) {
    case Op::Children:
    case Op::Reread: QV_TRY(f->integer("element", r.element)); break;
    case Op::Act: {
      QV_TRY(f->integer("element", r.element));
      std::string action;
      QV_TRY(f->string("action", action));
      auto a = action_from_name(action);
      if (!a) return core::err(Fields::where(f->path("action")) + "is not a known action");
      r.action = *a;
      QV_TRY(f->string("value", r.value));
      QV_TRY(f->boolean("expanded", r.expanded));
      break;
    }
    case Op::AppByPid: QV_TRY(f->integer("pid", r.pid)); break;
    case Op::SetEnabled: QV_TRY(f->boolean("on", r.on)); break;
    default: break;
  }
  return r;
}

std::string answer_text(const Answer& a) {
  json::object o;
  if (a.error) {
    o["ok"] = false;
    o["error"] = *a.error;
  } else {
    o["ok"] = true;
    o["result"] = a.result;
  }
  return core::to_json(o);
}

core::Result<Answer> parse_answer(std::string_view text) {
  auto v = parse_message(text);
  if (!v) return core::err(v.error());
  auto f = Fields::of(*v, "");
  if (!f) return core::err(f.error());
  bool ok = false;
  QV_TRY(f->boolean("ok", ok));
  Answer a;
  if (!ok) {
    std::string error;
    QV_TRY(f->string("error", error));
    a.error = std::move(error);
    return a;
  }
  const json::value* result = f->find("result");
  if (!result) return f->missing("result");
  a.result = *result;
  return a;
}

#undef QV_TRY

}  // namespace qv::platform::ax_wire
