/*
 * Runs scripts in the web view and keeps events back until the page can take them. The start of a
 * load holds the gate and begins a new generation; its end starts a chain of probes, each an
 * asynchronous question whose answer opens the gate or schedules the next probe. Every step
 * compares generations, so a late answer from an earlier load changes nothing.
 */
#include "platform/page_events.hpp"

#include <memory>

#include "platform/gobject_ref.hpp"

namespace platform {

namespace {

// After the page has loaded: how often and how long to ask whether it listens for events.
constexpr guint kProbeIntervalMs = 50;
// The first probe runs at once, so 200 attempts mean 199 waits of 50 ms, about 10 s, plus the time
// the answers take.
constexpr int kProbeAttempts = 200;

}  // namespace

void ask_page(WebKitWebView* view, const std::string& script, std::function<void(bool)> answer) {
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        // Takes back the heap copy made for this call, so it is freed on return whatever the
        // result.
        std::unique_ptr<std::function<void(bool)>> answer(
            static_cast<std::function<void(bool)>*>(data));
        // A failed evaluation gives null here, which is answered as false.
        auto value = adopt_ref(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
        (*answer)(value && jsc_value_to_boolean(value.get()));
      },
      new std::function<void(bool)>(std::move(answer)));
}

void PageEvents::watch(WebKitWebView* view, std::function<void()> loaded) {
  view_ = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
  loaded_ = std::move(loaded);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* self = static_cast<PageEvents*>(data);
                     if (event == WEBKIT_LOAD_STARTED) {
                       self->gate_.hold();
                       ++self->load_generation_;
                     } else if (event == WEBKIT_LOAD_FINISHED) {
                       self->probe(self->load_generation_, kProbeAttempts);
                       if (self->loaded_) self->loaded_();
                     }
                   }),
                   this);
}

// The answer and the timer hold a plain pointer to this object, so it must outlive both.
void PageEvents::probe(unsigned generation, int attempts_left) {
  if (!view_ || generation != load_generation_ || gate_.is_open() || gate_.is_closed()) return;
  ask_page(view_, desktop::kPageListensScript, [this, generation, attempts_left](bool listens) {
    // Checked again because a new load or close() may have come while the page was answering.
    if (!view_ || generation != load_generation_) return;
    if (listens) {
      // gate_.open() runs once, before the first deliver(), so the scripts it returns meet an open
      // gate.
      for (auto& script : gate_.open()) deliver(std::move(script));
    } else if (attempts_left > 1) {
      struct Next {
        PageEvents* events;
        unsigned generation;
        int attempts_left;
      };
      g_timeout_add(
          kProbeIntervalMs,
          +[](gpointer data) -> gboolean {
            // Each timeout fires once and frees its Next; the probe it starts schedules another if
            // needed.
            std::unique_ptr<Next> next(static_cast<Next*>(data));
            next->events->probe(next->generation, next->attempts_left);
            return G_SOURCE_REMOVE;
          },
          new Next{this, generation, attempts_left - 1});
    }
  });
}

void PageEvents::deliver(std::string script) {
  const std::string now = gate_.offer(std::move(script));
  if (now.empty() || !view_) return;
  webkit_web_view_evaluate_javascript(view_, now.c_str(), static_cast<gssize>(now.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void PageEvents::close() {
  gate_.close();
  view_ = nullptr;
}

}  // namespace platform
