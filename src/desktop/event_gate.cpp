/*
 * Builds the scripts that carry events to the page and decides, from one state value, whether a
 * script runs now, waits in a queue or is dropped. Nothing here runs a script: offer and open hand
 * the text back, and the caller runs it.
 */
#include "desktop/event_gate.hpp"

#include "common/json.hpp"
#include "desktop/app_menu.hpp"
#include "desktop/platform.hpp"

namespace desktop {

std::vector<PageEvent> page_events() {
  std::vector<PageEvent> events = {{kFileChangedEvent, bridge_type<std::string>()},
                                   {kOpenFileEvent, bridge_type<std::string>()}};
  for (const auto& menu : kMenuEvents)
    events.push_back({std::string(menu.event), bridge_type<void>()});
  return events;
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
  return "window.__velmora_emit(" + common::json::compact(common::json::Value(std::string(event))) +
         "," + std::string(payload_json) + ")";
}

std::string EventGate::offer(std::string script) {
  switch (state_) {
    case State::open:
      return script;
    case State::waiting:
      if (queue_.size() < kMaxQueued) queue_.push_back(std::move(script));
      return {};
    case State::closed:
      return {};
  }
  return {};
}

std::vector<std::string> EventGate::open() {
  // Closed is final: a late answer from the page cannot reopen the gate, and hold leaves it closed
  // too.
  if (state_ == State::closed) return {};
  state_ = State::open;
  // The exchange empties the queue, so a second open returns nothing twice.
  return std::exchange(queue_, {});
}

void EventGate::hold() {
  if (state_ == State::open) state_ = State::waiting;
}

void EventGate::close() {
  state_ = State::closed;
  queue_.clear();
}

}  // namespace desktop
