// Events for the page, and questions to it. An event is a script (desktop::emit_script) held by
// the gate from the start of each load until the page has defined its receiver: once a load has
// finished the page is asked whether it listens, every 50 ms, at most 200 times; when it does,
// the held events run in the view in order and later ones at once. Once the window is gone
// nothing more is sent. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "desktop/event_gate.hpp"

namespace platform {

// Runs `script` in the page and answers whether it gave true (false when it failed or the page
// did not answer), on the main thread.
void ask_page(WebKitWebView* view, const std::string& script, std::function<void(bool)> answer);

class PageEvents {
 public:
  // Follows the loads of `view`; `loaded` runs each time one has finished.
  void watch(WebKitWebView* view, std::function<void()> loaded);
  // Sends one event's script now, or holds or drops it as the gate says.
  void deliver(std::string script);
  // The window is gone: nothing waits and nothing more is sent.
  void close();
  // The page has defined its receiver since its latest load.
  bool page_listens() const { return gate_.is_open(); }

 private:
  void probe(unsigned generation, int attempts_left);

  WebKitWebView* view_ = nullptr;  // cleared when the view is finalised or the window goes
  std::function<void()> loaded_;
  desktop::EventGate gate_;
  unsigned load_generation_ = 0;
};

}  // namespace platform
