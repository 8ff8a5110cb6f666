// The update package: a plain tar archive (ustar or GNU, uncompressed) holding exactly the two
// files of a release at its top, "velmora" (the executable) and "velmora_desktop.so" (the
// desktop module), each a regular file, optionally written as "./name". Anything else in it
// (another file, a link, a folder other than ".", an extended header) refuses the package.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace updater {

inline constexpr std::string_view kPackageExecutable = "velmora";
inline constexpr std::string_view kPackageModule = "velmora_desktop.so";

struct PackageFiles {
  std::string_view executable;  // views into the archive's bytes
  std::string_view module;
};

common::Result<PackageFiles> read_package(std::string_view archive);
// The views would outlive a temporary archive.
common::Result<PackageFiles> read_package(std::string&& archive) = delete;

}  // namespace updater
