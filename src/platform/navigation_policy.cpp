/*
 * Answers WebKit's decide-policy signal for one view. A response is judged by its MIME type alone;
 * a navigation or new-window request gets a verdict from its address and whether a user gesture
 * caused it, and that verdict becomes use, ignore, or ignore plus a hand-over to the system's
 * opener.
 */
#include "platform/navigation_policy.hpp"

#include "desktop/bridge.hpp"

namespace platform {

namespace {

struct Policy {
  desktop::NavigationGuard& guard;
  desktop::Platform& opener;
};

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                gpointer data) {
  auto* policy = static_cast<Policy*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is ever downloaded.
    if (!webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves the decision to WebKit's default handling; TRUE means it was settled here.
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  // The page opens no second window, not even of its own.
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // New-window requests bypass the guard, which judges only the view's own navigations. A missing
  // address is judged as empty text.
  const desktop::NavigationVerdict verdict =
      new_window ? desktop::judge_navigation(uri ? uri : "", gesture)
                 : policy->guard.judge(uri ? uri : "", gesture);
  switch (verdict) {
    // Even an allowed address is ignored when it asks for a new window.
    case desktop::NavigationVerdict::allow:
      if (new_window)
        webkit_policy_decision_ignore(decision);
      else
        webkit_policy_decision_use(decision);
      break;
    case desktop::NavigationVerdict::open_externally:
      webkit_policy_decision_ignore(decision);
      (void)desktop::open_url(policy->opener, uri);
      break;
    case desktop::NavigationVerdict::refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

}  // namespace

void apply_navigation_policy(WebKitWebView* view, desktop::NavigationGuard& guard,
                             desktop::Platform& opener) {
  // The handler owns the Policy: GLib runs the deleter when the closure goes, at the latest with
  // the view.
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(decide), new Policy{guard, opener},
      +[](gpointer data, GClosure*) { delete static_cast<Policy*>(data); }, GConnectFlags{});
}

}  // namespace platform
