// The window's web context: the page's storage under the application-data folder (webview/,
// kept across starts), its cache under the user cache folder, the smallest cache model, and the
// page's own scheme. With automation on, WebKitWebDriver may drive the window: its session is
// given the one view there is, never a second one.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "desktop/app_config.hpp"
#include "platform/gobject_ref.hpp"

namespace platform {

// `view` gives the window's view for an automation session.
GObjectRef<WebKitWebContext> create_web_context(const desktop::AppConfig& config, bool automation,
                                                std::function<WebKitWebView*()> view);

}  // namespace platform
