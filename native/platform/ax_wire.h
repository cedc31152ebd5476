// The messages between the app and its accessibility helper process: one
// request, then one answer, each a frame of a 4-byte big-endian length and
// that many bytes of JSON. Elements cross with their fields and, instead of
// the live object, a number the helper keeps the object under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/gui_access.h"

namespace qv::platform::ax_wire {

inline constexpr std::size_t kFrameHeaderBytes = 4;
// Far above any tree level a toolkit reports; a longer frame means the
// stream is out of step.
inline constexpr std::size_t kMaxFrameBytes = std::size_t{64} << 20;

// The header followed by `payload`; the payload must not exceed the cap.
std::string frame(std::string_view payload);
// The payload length a header announces; an error when it is empty or
// past the cap. `header` holds exactly kFrameHeaderBytes bytes.
core::Result<std::size_t> payload_length(std::string_view header);

// Collects frames from a byte stream.
class FrameReader {
 public:
  // An error once the stream announced a bad length; it stays broken.
  core::Status feed(std::string_view bytes);
  // The next whole payload, if one has arrived.
  std::optional<std::string> next();
  // Bytes of a frame begun but not complete.
  bool partial() const { return !buffer_.empty(); }

 private:
  std::string buffer_;
  std::string broken_;
};

using HandleId = std::uint64_t;
// The number an element's live object is kept under, none for an element
// without one.
using IdOf = std::function<std::optional<HandleId>(const AxElement&)>;
// The handle that stands for a number on the receiving side.
using HandleFor = std::function<std::shared_ptr<const void>(HandleId)>;

core::json::value element_to_json(const AxElement& e, const IdOf& id_of);
core::json::value app_to_json(const AxApp& a, const IdOf& id_of);
// The error names the JSON pointer of the first bad field.
core::Result<AxElement> element_from_json(const core::json::value& v, const HandleFor& handle_for);
core::Result<AxApp> app_from_json(const core::json::value& v, const HandleFor& handle_for);
core::Result<std::vector<AxElement>> elements_from_json(const core::json::value& v,
                                                        const HandleFor& handle_for);
core::Result<std::vector<AxApp>> apps_from_json(const core::json::value& v, const HandleFor& handle_for);

std::string_view action_name(AxAction action);
std::optional<AxAction> action_from_name(std::string_view name);

enum class Op : std::uint8_t {
  BeginCommand,
  RunningApps,
  AppByPid,
  FocusedApp,
  Children,
  Reread,
  Act,
  Enabled,
  SetEnabled,
};

struct Request {
  Op op = Op::BeginCommand;
  // Numbers whose handles the app dropped since its last request.
  std::vector<HandleId> release;
  HandleId element = 0;               // Children, Reread, Act
  std::uint32_t pid = 0;              // AppByPid
  AxAction action = AxAction::Press;  // Act
  std::string value;                  // Act
  bool expanded = false;              // Act: the state the app last read
  bool on = false;                    // SetEnabled
};

std::string request_text(const Request& r);
core::Result<Request> parse_request(std::string_view text);

// The helper's answer: an error text of the layer, or the result.
struct Answer {
  std::optional<std::string> error;
  core::json::value result;
};

std::string answer_text(const Answer& a);
// An error when the text is no answer at all (as opposed to an answer that
// carries an error).
core::Result<Answer> parse_answer(std::string_view text);

}  // namespace qv::platform::ax_wire
