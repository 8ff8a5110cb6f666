// Events on their way to the page, on the main thread. Until the page has defined
// `window.__velmora_emit` they wait (at most kMaxQueued, later ones dropped); once the window
// is gone every event is dropped, so nothing touches a destroyed view.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/bridge_types.hpp"

namespace desktop {

// An event the page may receive and the type of its payload.
struct PageEvent {
  std::string name;
  BridgeType payload;
};
// Every event the window sends the page: the file events (platform.hpp) and the menu's.
std::vector<PageEvent> page_events();

// The script that hands one event to the page: window.__velmora_emit("name", payload).
std::string emit_script(std::string_view event, std::string_view payload_json);

// The script that tells whether the page listens: true once `__velmora_emit` is a function.
inline constexpr const char* kPageListensScript = "typeof window.__velmora_emit === 'function'";

class EventGate {
 public:
  static constexpr std::size_t kMaxQueued = 256;

  // The script to run now, or empty when the event waits or is dropped.
  std::string offer(std::string script);
  // The page answered that it listens: the waiting scripts, in order, to run now.
  std::vector<std::string> open();
  // A new document starts loading: events wait again.
  void hold();
  // The window is gone: nothing waits and nothing more is sent.
  void close();

  bool is_open() const { return state_ == State::open; }
  bool is_closed() const { return state_ == State::closed; }
  std::size_t waiting() const { return queue_.size(); }

 private:
  enum class State { waiting, open, closed };
  State state_ = State::waiting;
  std::vector<std::string> queue_;
};

}  // namespace desktop
