// The application's fixed configuration: identity, the one window and its page, the update
// feed, the page's content-security policy and the plug-in calls the page may make. Built
// once per desktop start, on a thread of its own, before the application is built.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace desktop {

struct Version {
  unsigned major = 0, minor = 0, patch = 0;
};
// "MAJOR.MINOR.PATCH", each a decimal number without a sign.
common::Result<Version> parse_version(std::string_view text);

struct AppIdentity {
  std::string product_name;
  std::string version;  // as written
  Version parsed_version;
  std::string identifier;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string page;  // a path of the embedded page
  int width = 0, height = 0;
  std::string title;
  bool resizable = true, decorated = true, visible = true;
  bool fullscreen = false, maximized = false, always_on_top = false;
};

// The updater plug-in's settings: built in (CMake cache variables VELMORA_UPDATE_ENDPOINT and
// VELMORA_UPDATE_PUBKEY), each replaced by the environment variable of the same name when that
// is set and not empty; VELMORA_UPDATE_CA_FILE names certificate authorities to trust instead
// of the system's (tests serve the manifest from a loopback server with their own authority).
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // HTTPS addresses of the release manifest
  std::string pubkey;                  // base64 of a minisign public-key file
  std::optional<std::string> ca_file;
};

struct AppConfig {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
  std::string content_security_policy;
  std::set<std::string> plugin_permissions;
};

// Throws when a built-in value is malformed: the caller reports that the configuration failed
// during creation.
AppConfig build_app_config();

}  // namespace desktop
