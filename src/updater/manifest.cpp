/*
 * Turns manifest text into a Manifest, prefixing the reader's errors, and names the platform key
 * to look up in it.
 */
#include "updater/manifest.hpp"

#include "common/json_reader.hpp"

namespace updater {

common::Result<Manifest> read_manifest(std::string_view text) {
  auto manifest = common::json::read_record<Manifest>(text);
  if (!manifest) return common::fail("invalid release manifest: " + manifest.error().message);
  return std::move(*manifest);
}

// Chosen at compile time, so a 32-bit x86 build on a 64-bit system still answers "linux-i686".
std::string current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

}  // namespace updater
