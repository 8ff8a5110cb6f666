// What the web view may load, decided by the window's rules (desktop/navigation.hpp): the
// application's page once; a link the user followed to the web, mail or telephone handed to the
// system's opener; every other navigation refused, no second window ever opened and nothing
// downloaded.
#pragma once

#include <webkit2/webkit2.h>

#include "desktop/navigation.hpp"
#include "desktop/platform.hpp"

namespace platform {

// Decides every navigation and response of `view`. `guard` and `opener` outlive the view.
void apply_navigation_policy(WebKitWebView* view, desktop::NavigationGuard& guard,
                             desktop::Platform& opener);

}  // namespace platform
