#include "host/event_route.h"

#include <utility>

namespace qv::host {

void EventRoute::module_installed() {
  module_ = true;
  state_ = State::Waiting;
}

std::vector<EventRoute::Send> EventRoute::module_ready() {
  state_ = State::Messages;
  return release(Way::Message);
}

std::vector<EventRoute::Send> EventRoute::document_committed() {
  if (state_ != State::Waiting) return {};
  state_ = State::Evaluated;
  return release(Way::Evaluate);
}

void EventRoute::web_process_ended() {
  if (module_) state_ = State::Waiting;
}

std::optional<EventRoute::Send> EventRoute::route(std::string json) {
  switch (state_) {
    case State::Messages: return Send{Way::Message, std::move(json)};
    case State::Evaluated: return Send{Way::Evaluate, std::move(json)};
    case State::Waiting: break;
  }
  if (held_.size() >= kHeldCap) held_.pop_front();
  held_.push_back(std::move(json));
  return std::nullopt;
}

std::vector<EventRoute::Send> EventRoute::release(Way way) {
  std::vector<Send> out;
  out.reserve(held_.size());
  for (std::string& json : held_) out.push_back(Send{way, std::move(json)});
  held_.clear();
  return out;
}

}  // namespace qv::host
