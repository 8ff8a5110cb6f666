/*
 * Finds, downloads and installs a newer release in three steps linked by a numeric handle. A check
 * fetches the manifest, verifies the signed version and stores a pending entry; a download adds
 * the package bytes to that entry after verifying them; an install removes the entry and writes
 * the files. The entries are shared between threads under mutex_, which is released during network
 * and disk work, so an entry must be looked up again after such work. Installs are serialised by a
 * second mutex, taken before the first.
 */
#include "updater/updater.hpp"

#include <fcntl.h>

#include "common/base64.hpp"
#include "common/file_io.hpp"
#include "common/http_client.hpp"
#include "common/io_error.hpp"
#include "common/semver.hpp"
#include "common/text.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/package.hpp"

namespace updater {
namespace {

using common::fail;

// Keeps the number of remembered updates small whatever the page does.
constexpr std::size_t kMaxPending = 8;

bool is_https(std::string_view url) {
  return url.size() > 8 && common::equals_ignoring_ascii_case(url.substr(0, 8), "https://");
}

// Shared by manifest and package downloads, which differ in their size limit: by default 1 << 20 =
// 1,048,576 bytes for the first and 512 times that for the second. The last parameter only names
// the item in error texts.
common::Result<std::string> fetch(const Settings& settings, const std::string& url,
                                  std::size_t limit, const std::string& what) {
  common::http::Request request;
  request.url = url;
  // Every hop, redirects included, stays on HTTPS.
  request.protocols = "https";
  request.follow_redirects = true;
  request.ca_file = settings.ca_file;
  request.connect_timeout_ms = settings.connect_timeout_ms;
  request.total_timeout_ms = settings.total_timeout_ms;
  request.max_reply_bytes = limit;
  auto reply = common::http::perform(request);
  if (!reply) return fail("could not download the " + what + ": " + reply.error().description);
  // Any other status is a failure, even another success code, so an error page's body is never
  // handed on as content.
  if (reply->status != 200)
    return fail("could not download the " + what + ": the server answered HTTP " +
                std::to_string(reply->status));
  return std::move(reply->body);
}

// There are two layers of base64: the setting encodes a whole key file, and the key line inside
// that file is base64 again, decoded by the parser.
common::Result<minisign::PublicKey> configured_key(const Settings& settings) {
  if (settings.pubkey.empty()) return fail(kNoPublicKeyText);
  const auto file = common::base64_decode(settings.pubkey);
  if (!file) return fail("the configured update public key is not base64");
  return minisign::parse_public_key(*file);
}

// The version the signature file vouches for, once its trusted comment has verified.
common::Result<std::string> vouched_version(const minisign::PublicKey& key,
                                            const std::string& signature_file) {
  auto signature = minisign::parse_signature(signature_file);
  if (!signature) return fail("the update's signature cannot be checked: " + signature.error());
  if (auto verified = minisign::verify_trusted_comment(key, *signature); !verified)
    return fail("the update's signature check failed: " + verified.error());
  // Reached only after the comment has verified, so no version is taken from an unsigned text.
  return signed_version(signature->trusted_comment);
}

// True when `version` is higher than the running one.
common::Result<bool> is_newer(const std::string& version, const std::string& current) {
  auto offered = common::parse_semver(version);
  if (!offered) return fail("invalid release manifest: " + offered.error());
  auto running = common::parse_semver(current);
  if (!running) return fail(running.error());
  // An equal version is not newer. Precedence is numeric rather than textual: 0.10.0 is higher
  // than 0.9.0.
  return common::compare_precedence(*offered, *running) > 0;
}

}  // namespace

// The settings are const from here on, so the methods read them without a lock.
Updater::Updater(Settings settings) : settings_(std::move(settings)) {}

common::Result<std::optional<UpdateInfo>> Updater::check() {
  // Past this test the loop below runs at least once, so the final return has a failure text to
  // report.
  if (settings_.endpoints.empty()) return fail(kNoEndpointText);
  // A key that cannot verify anything stops the check before any download.
  auto key = configured_key(settings_);
  if (!key) return fail(key.error());

  // Holds the latest reason an address was passed over; if none answers, the last one is reported.
  std::string failure;
  for (const auto& endpoint : settings_.endpoints) {
    if (!is_https(endpoint)) {
      failure = "the release manifest address must use https: " + endpoint;
      continue;
    }
    auto text = fetch(settings_, endpoint, settings_.max_manifest_bytes, "release manifest");
    if (!text) {
      failure = text.error();
      continue;
    }
    auto manifest = read_manifest(*text);
    // The next address is tried only when this one is not HTTPS or cannot be fetched. Once a
    // manifest has arrived its answer is final: an unreadable one ends the check with an error,
    // and one with no newer version ends it with an empty result.
    if (!manifest) return fail(manifest.error());
    auto newer = is_newer(manifest->version, settings_.current_version);
    if (!newer) return fail(newer.error());
    if (!*newer) return std::optional<UpdateInfo>();

    auto release = manifest->platforms.find(settings_.platform);
    if (release == manifest->platforms.end())
      return fail("the release manifest offers no package for " + settings_.platform);
    // Tested here so that an address the download could not use is never offered.
    if (!is_https(release->second.url))
      return fail("the update package address must use https: " + release->second.url);
    auto signature = common::base64_decode(release->second.signature);
    if (!signature) return fail("invalid release manifest: the signature is not base64");
    // Needs only the signature text from the manifest, so a release with a wrong version is
    // refused without fetching its package.
    auto version = vouched_version(*key, *signature);
    if (!version) return fail(version.error());
    // Equal texts: the number shown and installed is the one the key vouched for.
    if (*version != manifest->version)
      return fail("the update's signed version " + *version + " differs from the manifest's " +
                  manifest->version);

    // Taken only now, after the network work, so a slow server does not block other calls.
    std::lock_guard lock(mutex_);
    Pending entry{UpdateInfo{next_rid_++, settings_.current_version, manifest->version,
                             manifest->pub_date, manifest->notes},
                  release->second.url, std::move(*signature), std::nullopt};
    // Handles count upwards and the map is ordered by them, so the first entry is the oldest. With
    // 8 entries held, a ninth pushes out the lowest handle, which then counts as unknown.
    if (pending_.size() >= kMaxPending) pending_.erase(pending_.begin());
    // Copied before the entry is moved into the map, because both the key and the answer still
    // need it.
    UpdateInfo info = entry.info;
    pending_.emplace(info.rid, std::move(entry));
    return std::optional<UpdateInfo>(std::move(info));
  }
  return fail(failure);
}

// Returns a copy, so the caller can work without the lock even if the entry is removed meanwhile.
common::Result<Updater::Pending> Updater::pending(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(rid);
  if (it == pending_.end()) return fail("no update is known by the handle " + std::to_string(rid));
  return it->second;
}

common::Result<void> Updater::download(std::uint32_t rid) {
  auto entry = pending(rid);
  if (!entry) return fail(entry.error());
  auto key = configured_key(settings_);
  if (!key) return fail(key.error());
  // Parsed before the download, so a malformed signature costs no transfer.
  auto signature = minisign::parse_signature(entry->signature);
  if (!signature) return fail("the update's signature cannot be checked: " + signature.error());

  auto package = fetch(settings_, entry->url, settings_.max_package_bytes, "update");
  if (!package) return fail(package.error());
  // Uses the same signature whose comment gave the version during the check. Since that comment is
  // signed together with the signature, a match here ties these bytes to that version.
  if (auto verified = minisign::verify(*key, *package, *signature); !verified)
    return fail("the update's signature check failed: " + verified.error());

  std::lock_guard lock(mutex_);
  // Looked up again because the entry may have been installed or pushed out during the download.
  // The package is then dropped and the call fails.
  auto it = pending_.find(rid);
  if (it == pending_.end()) return fail("no update is known by the handle " + std::to_string(rid));
  it->second.package = std::move(*package);
  return {};
}

common::Result<void> Updater::install(std::uint32_t rid) {
  // Held until the files are in place, so two installs cannot mix their files. The inner lock
  // covers only the map access, leaving checks free to run meanwhile.
  std::lock_guard installing(install_mutex_);
  std::string package;
  std::string version;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end())
      return fail("no update is known by the handle " + std::to_string(rid));
    // Returns before the entry is touched, so the same handle can still be downloaded and
    // installed.
    if (!it->second.package)
      return fail("the update " + it->second.info.version + " has not been downloaded");
    package = std::move(*it->second.package);
    version = it->second.info.version;
    // The entry is used up here, before the installation is attempted. If a later step fails, the
    // handle is gone and a new check and download are needed.
    pending_.erase(it);
  }
  // Checked when it was offered; checked again right before anything is replaced.
  auto newer = is_newer(version, settings_.current_version);
  if (!newer) return fail(newer.error());
  if (!*newer)
    return fail("the update " + version + " is not newer than " + settings_.current_version);
  return install_package(package, settings_.install_dir, settings_.executable_name);
}

common::Result<void> Updater::download_and_install(std::uint32_t rid) {
  // No lock is held between the two steps, so another thread may install the same handle first;
  // this call then reports it as unknown.
  if (auto downloaded = download(rid); !downloaded) return downloaded;
  return install(rid);
}

common::Result<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string_view> version;
  // Takes one tab-separated field per round; the last has no tab after it and ends the loop. Only
  // the start of a field counts, so "file:version:9" is not a version field.
  for (std::string_view rest = trusted_comment;;) {
    const std::size_t tab = rest.find('\t');
    const std::string_view field = rest.substr(0, tab);
    if (field.starts_with(kField)) {
      // A second version field is refused even if it repeats the first, so there is no question
      // which one counts.
      if (version) return fail("the update's trusted comment names more than one version");
      version = field.substr(kField.size());
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  if (!version) return fail("the update's trusted comment names no version");
  if (auto valid = common::parse_semver(*version); !valid)
    return fail("the update's trusted comment names an invalid version: " + valid.error());
  return std::string(*version);
}

common::Result<void> install_package(std::string_view archive, const std::filesystem::path& dir,
                                     const std::string& executable_name) {
  // The whole archive is validated before the folder is opened, so a bad package touches nothing
  // on disk. The resulting views point into the archive, which stays alive for the whole call.
  auto files = read_package(archive);
  if (!files) return fail(files.error());
  const auto cannot = [&](const std::string& why) {
    return fail("cannot install the update in " + common::path_text(dir) + ": " + why);
  };
  auto folder = common::open_directory_nofollow(std::filesystem::absolute(dir));
  if (!folder) return cannot(folder.error());

  // The executable is staged under the configured name, which may differ from its name in the
  // package; the module keeps its fixed name. Mode 0755 lets everyone run them and only the owner
  // write.
  auto executable = common::stage_file_at(folder->get(), executable_name, files->executable, 0755);
  if (!executable) return cannot(executable.error());
  auto module =
      common::stage_file_at(folder->get(), std::string(kPackageModule), files->module, 0755);
  if (!module) return cannot(module.error());
  // Both are written; the module goes first, so a new executable never starts beside the old
  // module.
  if (auto moved = module->commit(); !moved) return cannot(moved.error());
  if (auto moved = executable->commit(); !moved) return cannot(moved.error());
  return {};
}

}  // namespace updater
