/*
 * Assembles the WebKit context in a fixed order: the folders go into a data manager, the manager
 * into the context, and then the page's scheme and, if wanted, automation are attached. A starting
 * automation session reaches on_automation_started, which names the application and connects the
 * session's request for a view to the caller's callback. Those handlers run long after
 * create_web_context has returned, so they share the identity and callback through reference
 * counts.
 */
#include "platform/web_context.hpp"

#include <filesystem>
#include <memory>

#include "common/app_data.hpp"
#include "platform/page_scheme.hpp"

namespace platform {

namespace {

// The fallback applies when app_data_dir gives no folder. The page's stored data is found again
// just as long as these paths stay the same.
std::filesystem::path web_data_dir() {
  if (auto dir = common::app_data_dir()) return *dir / "webview";
  return std::filesystem::path(g_get_user_data_dir()) / common::kBundleIdentifier / "webview";
}

struct Automation {
  desktop::AppIdentity identity;
  std::function<WebKitWebView*()> view;
};
// Held by the context's handler and by each session's, whichever goes last.
using SharedAutomation = std::shared_ptr<const Automation>;

// GLib calls this when a handler's closure goes away, by disconnection or with its object. It
// deletes that handler's own shared_ptr, and the last one frees the Automation.
void release_automation(gpointer data, GClosure*) { delete static_cast<SharedAutomation*>(data); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const SharedAutomation& automation = *static_cast<SharedAutomation*>(data);
  const desktop::AppIdentity& identity = automation->identity;
  Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), identity.package_name.c_str());
  webkit_application_info_set_version(info.get(), identity.parsed_version.major,
                                      identity.parsed_version.minor, identity.parsed_version.patch);
  webkit_automation_session_set_application_info(session, info.get());
  // The session gets a shared_ptr of its own, because it may outlive the context's handler and
  // that handler's data.
  g_signal_connect_data(session, "create-web-view",
                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                          // The callback is asked at the time of the request, so the context can
                          // be created before the view exists.
                          return (*static_cast<SharedAutomation*>(data))->view();
                        }),
                        new SharedAutomation(automation), release_automation, GConnectFlags{});
}

}  // namespace

GObjectRef<WebKitWebContext> create_web_context(const desktop::AppConfig& config, bool automation,
                                                std::function<WebKitWebView*()> view) {
  const auto data_dir = web_data_dir();
  const auto cache_dir =
      std::filesystem::path(g_get_user_cache_dir()) / config.identity.identifier / "webview";
  // The folders are fixed when the manager is constructed and cannot be changed afterwards. The
  // closing nullptr ends the property list.
  auto manager = adopt_ref(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  auto context = adopt_ref(webkit_web_context_new_with_website_data_manager(manager.get()));
  // One page that never browses: the smallest cache model.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context.get(), config.content_security_policy);
  if (automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect_data(context.get(), "automation-started", G_CALLBACK(on_automation_started),
                          new SharedAutomation(std::make_shared<const Automation>(
                              Automation{config.identity, std::move(view)})),
                          release_automation, GConnectFlags{});
  }
  return context;
}

}  // namespace platform
