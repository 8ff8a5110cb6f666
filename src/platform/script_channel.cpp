/*
 * Carries messages from the page's scripts to the bridge and each answer back as the reply to its
 * message. on_message() checks the address the view shows, turns the message into text and passes
 * it on with a respond function. That function may run after on_message() has returned, so it owns
 * the reply, its script context and the view getter.
 */
#include "platform/script_channel.hpp"

#include <memory>
#include <string>

#include "desktop/navigation.hpp"
#include "platform/gobject_ref.hpp"

namespace platform {

namespace {

struct Channel {
  desktop::Bridge& bridge;
  // Asked afresh at each use, since the view can go between a message and its answer.
  std::function<WebKitWebView*()> view;
};

// A reply slot of the channel, answered at most once.
struct PendingReply {
  // Takes references of its own, because the signal's arguments are only lent for the length of
  // the handler.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply(webkit_script_message_reply_ref(reply)), context(add_ref(context)) {}
  Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  GObjectRef<JSCContext> context;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* channel = static_cast<Channel*>(data);
  // Shared so that respond can be copied: PendingReply holds unique_ptrs and cannot be copied
  // itself.
  auto slot = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  auto respond = [view = channel->view, slot](std::string envelope) {
    if (!view()) return;  // the window is gone: nobody waits
    auto text = adopt_ref(jsc_value_new_string(slot->context.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(slot->reply.get(), text.get());
  };
  WebKitWebView* view = channel->view();
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!page || !desktop::is_app_page_url(page)) {
    respond(desktop::reply_envelope(
        common::fail("the bridge answers only the application's own page")));
    return TRUE;
  }
  // A string is passed on unchanged and any other value as JSON, so an object {cmd: 'x'} arrives
  // as {"cmd":"x"}. A null result becomes empty text.
  GText raw(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
  channel->bridge.handle(raw ? raw.get() : "", respond);
  return TRUE;
}

}  // namespace

void open_script_channel(WebKitUserContentManager* content, desktop::Bridge& bridge,
                         std::function<WebKitWebView*()> view) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora",
                                                                         nullptr);
  g_signal_connect_data(
      content, "script-message-with-reply-received::velmora", G_CALLBACK(on_message),
      new Channel{bridge, std::move(view)},
      +[](gpointer data, GClosure*) { delete static_cast<Channel*>(data); }, GConnectFlags{});
}

}  // namespace platform
