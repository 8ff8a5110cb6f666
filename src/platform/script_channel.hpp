// The page's one channel to the native side: the script message handler "velmora" with reply.
// A message ({cmd, args}, sent as a string or as a value) goes to the bridge, and the envelope
// it answers ({"ok": ...} or {"err": "..."}) is the reply, whenever it comes. Only the
// application's own page, shown in the view, is answered by the bridge; any other gets "the
// bridge answers only the application's own page". A reply due after the window has gone is
// dropped.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "desktop/bridge.hpp"

namespace platform {

// `view` gives the window's view, or null once it is gone. `bridge` outlives the manager.
void open_script_channel(WebKitUserContentManager* content, desktop::Bridge& bridge,
                         std::function<WebKitWebView*()> view);

}  // namespace platform
