/*
 * Decides whether an address the page moves to loads in the window, opens outside it or is
 * refused. The free functions judge the address alone; the guard adds one flag, so the app page is
 * allowed a single time.
 */
#include "desktop/navigation.hpp"

#include "common/text.hpp"

namespace desktop {

namespace {

std::string_view scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  // An empty scheme matches none of the allowed ones.
  if (colon == std::string_view::npos) return {};
  return url.substr(0, colon);
}

}  // namespace

bool is_app_page_url(std::string_view url) {
  const std::string_view prefix = "velmora://app/";
  return url.size() >= prefix.size() &&
         common::equals_ignoring_ascii_case(url.substr(0, prefix.size()), prefix);
}

bool is_external_link(std::string_view url) {
  const std::string_view scheme = scheme_of(url);
  for (std::string_view allowed : {"http", "https", "mailto", "tel"})
    if (common::equals_ignoring_ascii_case(scheme, allowed)) return true;
  return false;
}

NavigationVerdict judge_navigation(std::string_view url, bool user_gesture) {
  if (is_app_page_url(url)) return NavigationVerdict::allow;
  if (user_gesture && is_external_link(url)) return NavigationVerdict::open_externally;
  return NavigationVerdict::refuse;
}

NavigationVerdict NavigationGuard::judge(std::string_view url, bool user_gesture) {
  const NavigationVerdict verdict = judge_navigation(url, user_gesture);
  if (verdict != NavigationVerdict::allow) return verdict;
  // Only an allowed load sets the flag, so earlier refusals do not use it up.
  if (page_loaded_) return NavigationVerdict::refuse;
  page_loaded_ = true;
  return verdict;
}

}  // namespace desktop
