/*
 * Builds the configuration from compiled-in constants and three environment variables, and turns
 * version text into numbers. parse_version is stricter than the semver parser it calls, and
 * build_app_config puts the program's own version through it, so a malformed or pre-release
 * version throws. Only the updater settings depend on the environment.
 */
#include "desktop/app_config.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "common/app_data.hpp"
#include "common/semver.hpp"

#ifndef VELMORA_BUILTIN_UPDATE_ENDPOINT
#define VELMORA_BUILTIN_UPDATE_ENDPOINT ""
#endif
#ifndef VELMORA_BUILTIN_UPDATE_PUBKEY
#define VELMORA_BUILTIN_UPDATE_PUBKEY ""
#endif

namespace desktop {

common::Result<Version> parse_version(std::string_view text) {
  auto parsed = common::parse_semver(text);
  constexpr std::uint64_t kMax = std::numeric_limits<unsigned>::max();
  // The limits are tested before the casts, which would wrap: with a 32-bit unsigned, 4294967296
  // would become 0. "1.2.0-beta" and "1.2.0+7" are refused because Version has no place for the
  // suffix.
  if (!parsed || !parsed->pre_release.empty() || !parsed->build.empty() || parsed->major > kMax ||
      parsed->minor > kMax || parsed->patch > kMax)
    return common::fail("invalid version: " + std::string(text));
  return Version{static_cast<unsigned>(parsed->major), static_cast<unsigned>(parsed->minor),
                 static_cast<unsigned>(parsed->patch)};
}

AppConfig build_app_config() {
  AppConfig config;
  config.identity.product_name = "Velmora";
  config.identity.version = VELMORA_VERSION;
  auto version = parse_version(config.identity.version);
  if (!version) throw std::runtime_error(version.error());
  config.identity.parsed_version = *version;
  config.identity.identifier = common::kBundleIdentifier;
  config.identity.description =
      "A lightweight Markdown editor and file browser for humans working with AI coding agents";
  config.identity.package_name = "velmora";

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.width = 800;
  main.height = 600;
  config.windows.push_back(main);

  const auto setting = [](const char* name, std::string_view built_in) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset, so it cannot blank out a built-in value.
    return std::string(value && *value ? std::string_view(value) : built_in);
  };
  // An empty value adds no entry, so the list holds no blank address.
  if (auto endpoint = setting("VELMORA_UPDATE_ENDPOINT", VELMORA_BUILTIN_UPDATE_ENDPOINT);
      !endpoint.empty())
    config.updater.endpoints.push_back(std::move(endpoint));
  config.updater.pubkey = setting("VELMORA_UPDATE_PUBKEY", VELMORA_BUILTIN_UPDATE_PUBKEY);
  if (auto ca_file = setting("VELMORA_UPDATE_CA_FILE", ""); !ca_file.empty())
    config.updater.ca_file = std::move(ca_file);

  // No inline or remote script, no remote origin of any kind: a previewed document can neither
  // run code nor load a foreign page into the window.
  config.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "font-src 'self'; connect-src 'self'; media-src 'none'; object-src 'none'; "
      "frame-src 'none'; worker-src 'none'; base-uri 'none'; form-action 'none'";

  // Full names as the page sends them, "plugin:", the plug-in, "|" and the command; the bridge
  // compares them whole.
  config.plugin_permissions = {
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      "plugin:process|exit",
      "plugin:process|restart",
      "plugin:process|sync",
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|install",
      "plugin:updater|download_and_install",
  };
  return config;
}

}  // namespace desktop
