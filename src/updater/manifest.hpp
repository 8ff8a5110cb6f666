// The release manifest: one static JSON document naming the newest release.
//
//   {
//     "version": "0.2.0",                        semantic version of the release
//     "notes": "What changed",                   optional
//     "pub_date": "2025-06-01T12:00:00Z",        optional, as written
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://.../velmora-0.2.0-linux-x86_64.tar",
//         "signature": "<base64 of the package's minisign signature file>"
//       }
//     }
//   }
//
// Unknown keys are ignored; a key given twice refuses the manifest.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/record.hpp"
#include "common/result.hpp"

namespace updater {

struct PlatformRelease {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformRelease> platforms;
};

// "invalid release manifest: <reader's message>" when it cannot be read.
common::Result<Manifest> read_manifest(std::string_view text);

// This build's key in `platforms`: "linux-" and the processor ("x86_64", "aarch64", ...).
std::string current_platform();

}  // namespace updater

template <>
struct common::json::RecordTraits<updater::PlatformRelease> {
  using R = updater::PlatformRelease;
  static constexpr std::string_view name = "PlatformRelease";
  static constexpr auto fields =
      std::make_tuple(field("url", &R::url), field("signature", &R::signature));
};

template <>
struct common::json::RecordTraits<updater::Manifest> {
  using R = updater::Manifest;
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields =
      std::make_tuple(field("version", &R::version), field("notes", &R::notes),
                      field("pub_date", &R::pub_date), field("platforms", &R::platforms));
};
