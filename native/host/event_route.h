// Which way each of the shell's events goes to the page: as an evaluated script, or as a
// message to the web process module (native/pageext) once the module said it runs in the
// page's web process; while the shell waits for that word the events are held, in order.
// Kept free of GTK so every rule is tested.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qv::host {

class EventRoute {
 public:
  enum class Way { Evaluate, Message };
  struct Send {
    Way way;
    std::string json;  // the envelope
    bool operator==(const Send&) const = default;
  };

  // Held events beyond this many drop the oldest: they come before the page's document
  // exists, where no one receives them.
  static constexpr std::size_t kHeldCap = 256;

  // The web context was given the module's folder: events wait for the module's word.
  void module_installed();
  // The module runs in the current web process; what was held goes now, as messages.
  std::vector<Send> module_ready();
  // A document committed. Without the module's word by then the web process runs without it:
  // what was held goes now, and every later event, as evaluated scripts.
  std::vector<Send> document_committed();
  // The web process ended: the next one says again whether it has the module.
  void web_process_ended();
  // One event: how to send it now, or nothing when it is held.
  std::optional<Send> route(std::string json);

  bool waiting() const { return state_ == State::Waiting; }

 private:
  enum class State { Evaluated, Waiting, Messages };
  std::vector<Send> release(Way way);

  State state_ = State::Evaluated;
  bool module_ = false;
  std::deque<std::string> held_;
};

}  // namespace qv::host
