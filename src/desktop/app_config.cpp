#include "desktop/app_config.hpp"

#include <charconv>
#include <stdexcept>

#include "common/app_data.hpp"

#ifndef VELMORA_UPDATE_ENDPOINT
#define VELMORA_UPDATE_ENDPOINT ""
#endif
#ifndef VELMORA_UPDATE_PUBKEY
#define VELMORA_UPDATE_PUBKEY ""
#endif

namespace desktop {

common::Result<Version> parse_version(std::string_view text) {
  Version v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return common::fail("invalid version: " + std::string(text));
      ++pos;
    }
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    if (begin == end || *begin < '0' || *begin > '9')
      return common::fail("invalid version: " + std::string(text));
    auto [ptr, ec] = std::from_chars(begin, end, *parts[i]);
    if (ec != std::errc()) return common::fail("invalid version: " + std::string(text));
    pos = static_cast<std::size_t>(ptr - text.data());
  }
  if (pos != text.size()) return common::fail("invalid version: " + std::string(text));
  return v;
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

  if (std::string_view(VELMORA_UPDATE_ENDPOINT).size())
    config.updater.endpoints.push_back(VELMORA_UPDATE_ENDPOINT);
  config.updater.pubkey = VELMORA_UPDATE_PUBKEY;

  // No inline or remote script, no remote origin of any kind: a previewed document can neither
  // run code nor load a foreign page into the window.
  config.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "font-src 'self'; connect-src 'self'; media-src 'none'; object-src 'none'; "
      "frame-src 'none'; worker-src 'none'; base-uri 'none'; form-action 'none'";

  config.plugin_permissions = {
      "plugin:opener|open_url",     "plugin:opener|reveal_item_in_dir",
      "plugin:process|exit",        "plugin:process|restart",
      "plugin:updater|check",       "plugin:updater|download",
      "plugin:updater|install",     "plugin:updater|download_and_install",
  };
  return config;
}

}  // namespace desktop
