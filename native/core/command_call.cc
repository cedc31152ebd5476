/*
 * Delivers the answer to a command call and gives bodies read access to its arguments and headers.
 * Answers pass through Reply::send, where an atomic flag lets only the first reach the sink. A
 * Reply destroyed or overwritten unanswered goes through drop_unanswered, which consults the
 * thread's innermost ReplyFailureScope. CommandArgs reads from a shared document, a static empty
 * object or raw bytes.
 */
#include "core/command_call.h"

#include <cctype>
#include <exception>

#include "core/command_error.h"

namespace qv::core {

namespace {

std::string unanswered_text() {
  return coded_error(CommandErrorCode::INTERNAL, "the command ended without an answer");
}

thread_local ReplyFailureScope* t_failure_scope = nullptr;

}  // namespace

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

// The call held so far is answered before it is replaced. Without the self-check, assigning a
// reply to itself would reject its own pending call.
Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    drop_unanswered();
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() { drop_unanswered(); }

void Reply::drop_unanswered() {
  if (!state_ || state_->answered.load()) return;
  if (ReplyFailureScope* scope = ReplyFailureScope::current()) {
    if (scope->failure_) return send({ReplyOutcome::Kind::Error, nullptr, *scope->failure_});
    // Moving the state into held_ leaves state_ null, so this Reply sends nothing more and the
    // scope decides the text.
    if (std::uncaught_exceptions() > 0) {
      // The catcher knows what failed; it answers (see ReplyFailureScope).
      scope->held_.push_back(std::move(state_));
      return;
    }
  }
  send({ReplyOutcome::Kind::Error, nullptr, unanswered_text()});
}

void Reply::send(State& s, ReplyOutcome o) {
  bool expected = false;
  if (!s.answered.compare_exchange_strong(expected, true)) return;
  if (s.sink) s.sink(std::move(o));
}

void Reply::send(ReplyOutcome o) {
  if (state_) send(*state_, std::move(o));
}

ReplyFailureScope::ReplyFailureScope() : outer_(t_failure_scope) { t_failure_scope = this; }

ReplyFailureScope::~ReplyFailureScope() {
  // The outer scope is restored first, so a reply dropped by a sink during the loop does not land
  // in the scope being destroyed.
  t_failure_scope = outer_;
  for (auto& s : held_) Reply::send(*s, {ReplyOutcome::Kind::Error, nullptr, failure_.value_or(unanswered_text())});
}

void ReplyFailureScope::fail(std::string text) {
  // Set before the loop, so that a reply a sink drops meanwhile is answered directly instead of
  // being added to held_ while it is iterated.
  failure_ = std::move(text);
  for (auto& s : held_) Reply::send(*s, {ReplyOutcome::Kind::Error, nullptr, *failure_});
  held_.clear();
}

ReplyFailureScope* ReplyFailureScope::current() { return t_failure_scope; }

void Reply::resolve(json::value v) { send({ReplyOutcome::Kind::Json, std::move(v), {}}); }
void Reply::resolve_bytes(std::string bytes) {
  send({ReplyOutcome::Kind::Bytes, nullptr, std::move(bytes)});
}
void Reply::reject(std::string text) { send({ReplyOutcome::Kind::Error, nullptr, std::move(text)}); }

namespace {
const json::value& empty_object() {
  static const json::value v = json::object();
  return v;
}
}  // namespace

CommandArgs::CommandArgs() : root_(&empty_object()) {}

CommandArgs CommandArgs::from_document(std::shared_ptr<const ParsedJson> doc, std::string pointer) {
  CommandArgs a;
  a.doc_ = std::move(doc);
  a.pointer_ = std::move(pointer);
  boost::system::error_code ec;
  const json::value* v = a.doc_->value.find_pointer(a.pointer_, ec);
  // A pointer that finds nothing gives an empty object, so keys read as absent. Otherwise root_
  // points into the document that doc_ keeps alive, also for copies of these arguments.
  a.root_ = v ? v : &empty_object();
  return a;
}

CommandArgs CommandArgs::from_object(json::object obj) {
  auto doc = std::make_shared<ParsedJson>();
  doc->value = std::move(obj);
  return from_document(std::move(doc), "");
}

CommandArgs CommandArgs::from_bytes(std::string bytes) {
  CommandArgs a;
  a.bytes_ = std::move(bytes);
  return a;
}

const json::value& CommandArgs::root() const { return *root_; }

const json::value* CommandArgs::find(std::string_view key) const {
  if (bytes_ || !root_->is_object()) return nullptr;
  return root_->get_object().if_contains(json::string_view(key.data(), key.size()));
}

bool CommandArgs::key_repeated(std::string_view key) const {
  return doc_ && doc_->has_duplicate(pointer_, key);
}

std::string CommandArgs::pointer_of(std::string_view key) const {
  return json_pointer_child(pointer_, key);
}

std::optional<std::string> CommandCall::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) {
      // The cast matters because tolower is undefined for negative char values other than EOF.
      // "X-Id" matches "x-id"; with repeated names the first entry wins.
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return v;
  }
  return std::nullopt;
}

}  // namespace qv::core
