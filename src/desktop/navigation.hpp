// What the window lets its web view show. The page comes only from the application's own
// scheme (velmora://app/...); the bridge answers only that page. Every other navigation is
// refused, and a link the user followed to the web, mail or telephone goes to the system's
// default program instead.
#pragma once

#include <string_view>

namespace desktop {

inline constexpr std::string_view kAppScheme = "velmora";
inline constexpr std::string_view kAppOrigin = "velmora://app";
inline constexpr std::string_view kAppEntry = "velmora://app/index.html";

// True for velmora://app/ and anything below it.
bool is_app_page_url(std::string_view url);

// http, https, mailto and tel, in any letter case: the links the opener hands to the system.
bool is_external_link(std::string_view url);

enum class NavigationVerdict {
  allow,            // the application's own page
  refuse,           // stays where it is
  open_externally,  // refused here; the opener shows it in the default program
};

// `user_gesture`: the user clicked or chose the link (not a script).
NavigationVerdict judge_navigation(std::string_view url, bool user_gesture);

// The view's own navigations (not new windows). The application's page loads once; after that
// nothing inside the app scheme replaces it, neither a link (a formula's relative address) nor
// a reload or a form, since a new page would drop the open document.
class NavigationGuard {
 public:
  NavigationVerdict judge(std::string_view url, bool user_gesture);

 private:
  bool page_loaded_ = false;
};

}  // namespace desktop
