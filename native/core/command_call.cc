#include "core/command_call.h"

#include <cctype>

#include "core/command_error.h"

namespace qv::core {

Reply::Reply(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->answered.load()) {
      send({ReplyOutcome::Kind::Error, nullptr,
            coded_error(CommandErrorCode::INTERNAL, "the command ended without an answer")});
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() {
  if (state_ && !state_->answered.load()) {
    send({ReplyOutcome::Kind::Error, nullptr,
          coded_error(CommandErrorCode::INTERNAL, "the command ended without an answer")});
  }
}

void Reply::send(ReplyOutcome o) {
  if (!state_) return;
  bool expected = false;
  if (!state_->answered.compare_exchange_strong(expected, true)) return;
  if (state_->sink) state_->sink(std::move(o));
}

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
      same = std::tolower(static_cast<unsigned char>(k[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return v;
  }
  return std::nullopt;
}

}  // namespace qv::core
