// One named command call as the shell hands it over: name, arguments (a JSON
// object or a raw byte body), request headers, the calling web view and a
// one-shot reply.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"

namespace qv::core {

class AppHost;
class ReplyFailureScope;

// What a call is answered with.
struct ReplyOutcome {
  enum class Kind { Json, Bytes, Error } kind;
  json::value value;   // Json
  std::string bytes;   // Bytes (raw), or the error text (Error)
};

// Answers a call exactly once. A reply dropped unanswered rejects the call, so
// the page never waits forever on a body that forgot to answer.
class Reply {
 public:
  using Sink = std::function<void(ReplyOutcome)>;

  Reply() = default;
  explicit Reply(Sink sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(json::value v);
  void resolve_bytes(std::string bytes);
  void reject(std::string text);
  bool answered() const { return !state_ || state_->answered.load(); }

 private:
  friend class ReplyFailureScope;
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  static void send(State& s, ReplyOutcome o);
  void send(ReplyOutcome o);
  void drop_unanswered();
  std::shared_ptr<State> state_;
};

// Executors run each task under one of these. A reply dropped unanswered on
// this thread while an exception unwinds is held back instead of being
// rejected with the generic text, so that whoever catches the exception can
// reject it with the failure's own text; replies dropped after `fail` get
// that text too. Held replies still unanswered when the scope ends (the
// exception was caught inside the task) get the generic text. Scopes nest.
class ReplyFailureScope {
 public:
  ReplyFailureScope();
  ~ReplyFailureScope();
  ReplyFailureScope(const ReplyFailureScope&) = delete;
  ReplyFailureScope& operator=(const ReplyFailureScope&) = delete;

  void fail(std::string text);

 private:
  friend class Reply;
  static ReplyFailureScope* current();
  std::vector<std::shared_ptr<Reply::State>> held_;
  std::optional<std::string> failure_;
  ReplyFailureScope* outer_;
};

// The argument part of a call: a JSON document (possibly only a sub-object of
// a larger parsed document, located by pointer) or a raw byte body.
class CommandArgs {
 public:
  CommandArgs();  // an empty object
  static CommandArgs from_document(std::shared_ptr<const ParsedJson> doc, std::string pointer);
  static CommandArgs from_object(json::object obj);
  static CommandArgs from_bytes(std::string bytes);

  bool is_bytes() const { return bytes_.has_value(); }
  const std::string& bytes() const { return *bytes_; }

  // The value under `key`, or nullptr when absent (or when the arguments are
  // not an object at all).
  const json::value* find(std::string_view key) const;
  bool key_repeated(std::string_view key) const;
  // The parsed document and pointer, for record decoders that must see
  // repeated keys in nested objects.
  const ParsedJson* document() const { return doc_.get(); }
  std::string pointer_of(std::string_view key) const;
  const json::value& root() const;

 private:
  std::shared_ptr<const ParsedJson> doc_;
  std::string pointer_;
  const json::value* root_ = nullptr;
  std::optional<std::string> bytes_;
};

struct CommandCall {
  std::string name;
  CommandArgs args;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string webview_label = "main";
  std::shared_ptr<AppHost> app;
  Reply reply;

  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace qv::core
