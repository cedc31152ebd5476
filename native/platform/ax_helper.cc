#include "platform/ax_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/fs.h"
#include "platform/atspi_accessibility.h"
#include "platform/ax_wire.h"

namespace qv::platform {
namespace {

namespace json = core::json;
using ax_wire::Answer;
using ax_wire::HandleId;
using ax_wire::Op;
using ax_wire::Request;

// The elements sent to the app, by number, with their live objects.
class HandleTable {
 public:
  // The number `e` goes out under; elements without a live object get none.
  std::optional<HandleId> keep(const AxElement& e) {
    if (!e.handle) return std::nullopt;
    const HandleId id = next_++;
    elements_.emplace(id, e);
    issued_.push_back(id);
    return id;
  }
  const AxElement* find(HandleId id) const {
    auto it = elements_.find(id);
    return it == elements_.end() ? nullptr : &it->second;
  }
  void release(HandleId id) { elements_.erase(id); }
  // The numbers given out since the last call.
  std::vector<HandleId> take_issued() { return std::exchange(issued_, {}); }

 private:
  std::unordered_map<HandleId, AxElement> elements_;
  std::vector<HandleId> issued_;
  HandleId next_ = 1;
};

Answer failure(std::string text) { return Answer{std::move(text), nullptr}; }

Answer status_answer(const core::Status& s) {
  if (!s) return failure(s.error());
  return Answer{std::nullopt, nullptr};
}

Answer handle(Accessibility& layer, HandleTable& table, const Request& r) {
  const ax_wire::IdOf id_of = [&table](const AxElement& e) { return table.keep(e); };
  const AxElement* element = nullptr;
  if (r.op == Op::Children || r.op == Op::Reread || r.op == Op::Act) {
    element = table.find(r.element);
    if (!element) return failure("the element is gone");
  }
  switch (r.op) {
    case Op::BeginCommand: layer.begin_command(); return Answer{std::nullopt, nullptr};
    case Op::RunningApps: {
      auto apps = layer.running_apps();
      if (!apps) return failure(apps.error());
      json::array out;
      for (const auto& a : *apps) out.push_back(ax_wire::app_to_json(a, id_of));
      return Answer{std::nullopt, std::move(out)};
    }
    case Op::AppByPid:
    case Op::FocusedApp: {
      auto app = r.op == Op::AppByPid ? layer.app_by_pid(r.pid) : layer.focused_app();
      if (!app) return failure(app.error());
      return Answer{std::nullopt, ax_wire::app_to_json(*app, id_of)};
    }
    case Op::Children: {
      auto kids = layer.element_children(*element);
      if (!kids) return failure(kids.error());
      json::array out;
      for (const auto& e : *kids) out.push_back(ax_wire::element_to_json(e, id_of));
      return Answer{std::nullopt, std::move(out)};
    }
    case Op::Reread: {
      auto e = layer.reread(*element);
      if (!e) return failure(e.error());
      return Answer{std::nullopt, ax_wire::element_to_json(*e, id_of)};
    }
    case Op::Act: {
      // The layer reads the expanded state the app saw, not the one stored
      // with the element when it was sent.
      AxElement target = *element;
      target.states.expanded = r.expanded;
      return status_answer(layer.act(target, r.action, r.value));
    }
    case Op::Enabled: {
      const auto on = layer.enabled();
      return Answer{std::nullopt, on ? json::value(*on) : json::value(nullptr)};
    }
    case Op::SetEnabled: return status_answer(layer.set_enabled(r.on));
  }
  return failure("unknown operation");
}

}  // namespace

int serve_accessibility(Accessibility& layer, int in_fd, int out_fd) {
  HandleTable table;
  ax_wire::FrameReader reader;
  std::string buf(65536, '\0');
  for (;;) {
    while (auto payload = reader.next()) {
      Answer answer;
      auto request = ax_wire::parse_request(*payload);
      if (!request) {
        answer = failure("malformed request: " + request.error());
      } else {
        for (HandleId id : request->release) table.release(id);
        answer = handle(layer, table, *request);
      }
      std::string text = ax_wire::answer_text(answer);
      if (text.size() > ax_wire::kMaxFrameBytes) {
        // Too large to send: the app never learns these numbers.
        for (HandleId id : table.take_issued()) table.release(id);
        text = ax_wire::answer_text(
            failure("the answer is larger than " + std::to_string(ax_wire::kMaxFrameBytes >> 20) + " MiB"));
      }
      table.take_issued();
      if (!core::write_all_fd(out_fd, ax_wire::frame(text))) return 1;
    }
    ssize_t n = ::read(in_fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 1;
    if (n == 0) {
      if (reader.partial()) std::fprintf(stderr, "the input ended inside a request\n");
      return 0;
    }
    if (auto st = reader.feed(std::string_view(buf.data(), static_cast<std::size_t>(n))); !st) {
      std::fprintf(stderr, "the input is out of step: %s\n", st.error().c_str());
      return 2;
    }
  }
}

int accessibility_helper_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  // A failed write to an app that went away ends the loop, not the process
  // with a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // The answers keep standard output to themselves: anything a library
  // prints there goes to standard error instead.
  const int answers = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (answers < 0) return 1;
  ::dup2(2, 1);
  // No toolkit runs here, and none should join the bus as an application.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  AtspiAccessibility layer;
  const int rc = serve_accessibility(layer, 0, answers);
  ::close(answers);
  return rc;
}

}  // namespace qv::platform
