// The updater behind the page's own update path: it reads the release manifest, offers a
// release newer than the running one, downloads its package, checks the package's minisign
// signature against the configured public key and installs the verified executable and module
// beside the running ones.
//
// The version of a release is the one its signature vouches for, never the manifest's word
// alone: the trusted comment of the package's minisign signature (signed with the signature
// itself, so it cannot be swapped) holds it as one of its tab-separated "name:value" fields,
//
//   timestamp:1717171717<TAB>file:velmora-0.2.0-linux-x86_64.tar<TAB>version:0.2.0
//
// as scripts/sign_update.sh writes it. A check verifies that comment before anything is
// downloaded and refuses a release whose signed version differs from the manifest's "version"
// or is not higher than the running one: an old, validly signed package offered under a new
// number is a rollback.
//
// What is never done: a download or manifest over anything but HTTPS (a redirect to another
// scheme fails the request); an install of a package whose signature did not verify, or of a
// version that is not higher than the running one. A download that fails or stops half-way
// leaves the installed program as it was: the package is held in memory until it has
// verified, and the install writes both files under temporary names before renaming them into
// place.
//
// An update found by `check` is remembered under a number (its handle, "rid") for `download`
// and `install`; the four calls are safe from any thread and block while they work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"

namespace updater {

struct Settings {
  std::vector<std::string> endpoints;  // release-manifest addresses, tried in order
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string current_version;         // the running version
  std::string platform;                // the manifest's key for this build
  std::filesystem::path install_dir;   // the running executable's folder
  std::string executable_name = "velmora";
  std::optional<std::string> ca_file;  // trusted authorities instead of the system's
  std::size_t max_manifest_bytes = std::size_t{1} << 20;
  std::size_t max_package_bytes = std::size_t{512} << 20;
  long connect_timeout_ms = 15'000;
  long total_timeout_ms = 600'000;
};

// What `check` answers about a newer release.
struct UpdateInfo {
  std::uint32_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
};

using common::json::to_json;

inline constexpr const char* kNoEndpointText = "no release manifest address is configured";
inline constexpr const char* kNoPublicKeyText = "no update public key is configured";

class Updater {
 public:
  explicit Updater(Settings settings);

  // The newer release the manifest offers, or nothing when it offers none.
  common::Result<std::optional<UpdateInfo>> check();
  // Downloads the update's package and keeps it once its signature has verified.
  common::Result<void> download(std::uint32_t rid);
  // Installs a downloaded, verified package.
  common::Result<void> install(std::uint32_t rid);
  common::Result<void> download_and_install(std::uint32_t rid);

 private:
  struct Pending {
    UpdateInfo info;
    std::string url;
    std::string signature;               // the signature file's text
    std::optional<std::string> package;  // set once downloaded and verified
  };

  common::Result<Pending> pending(std::uint32_t rid);

  const Settings settings_;
  std::mutex mutex_;  // guards next_rid_ and pending_, never held across I/O
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, Pending> pending_;
  std::mutex install_mutex_;  // one install at a time
};

// The version in a trusted comment: the value of its one "version:" field, a semantic version.
// Fails with "the update's trusted comment names no version", "... names more than one
// version" or "... names an invalid version: invalid semantic version: <text>".
common::Result<std::string> signed_version(std::string_view trusted_comment);

// Writes the package's two files into `dir` as `executable_name` and the module's name: both
// are written and flushed under temporary names first, then renamed into place. Nothing is
// changed when a write fails.
common::Result<void> install_package(std::string_view archive, const std::filesystem::path& dir,
                                     const std::string& executable_name);

}  // namespace updater

template <>
struct common::json::RecordTraits<updater::UpdateInfo> {
  using R = updater::UpdateInfo;
  static constexpr std::string_view name = "UpdateInfo";
  static constexpr auto fields = std::make_tuple(
      field("rid", &R::rid), field("currentVersion", &R::current_version),
      field("version", &R::version), field("date", &R::date), field("body", &R::body));
};
