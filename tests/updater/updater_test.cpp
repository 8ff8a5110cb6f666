// The update path end to end against a release manifest served over HTTPS on 127.0.0.1 with a
// certificate authority made for the test: which versions are offered, what is downloaded,
// verified and installed, and what is refused before anything is fetched or replaced.
#include "updater/updater.hpp"

#include <gtest/gtest.h>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "support/fake_http_server.hpp"
#include "support/https_server.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"
#include "updater/manifest.hpp"

using namespace updater;
using testing_support::LoopbackHttpsServer;
using testing_support::make_package;
using testing_support::MinisignKeys;
using testing_support::read_all;
using testing_support::TempDir;

namespace {

// Both texts differ from the "old ..." contents the fixture writes, so reading the installed files
// back shows whether an install replaced them.
const std::string kNewExe = "new executable";
const std::string kNewModule = "new module";

// Builds the manifest as compact JSON. signature_file is the whole text of a signature, wrapped in
// base64 here, so callers pass it unencoded. Both architectures get the same address and
// signature, which lets the tests run on either; a platform outside these two finds no package.
std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature_file) {
  common::json::OrderedValue m = common::json::OrderedValue::object();
  // The version goes in unchecked, so a test can publish a malformed one such as "v0.2.0".
  m["version"] = version;
  m["notes"] = "Fixes";
  m["pub_date"] = "2025-06-01T12:00:00Z";
  m["platforms"]["linux-x86_64"] = {{"url", url},
                                    {"signature", common::base64_encode(signature_file)}};
  m["platforms"]["linux-aarch64"] = {{"url", url},
                                     {"signature", common::base64_encode(signature_file)}};
  return common::json::compact(m);
}

// The world one test runs in: a server, a signing key pair and an install folder that starts with
// the old program. The constructor serves the package but no manifest, so a check has nothing to
// read until offer() or a direct serve() publishes one.
struct Release {
  Release() {
    dir.write("velmora", "old executable");
    dir.write("velmora_desktop.so", "old module");
    package = make_package(kNewExe, kNewModule);
    server.serve("/pkg/velmora.tar", package);
  }

  // Returns a fresh copy on each call, so a test can spoil one field and leave the rest working.
  // The ca_file is what makes the server's certificate acceptable, and the two timeouts bound a
  // stalled transfer.
  Settings settings() const {
    Settings s;
    s.endpoints = {server.url("/releases/latest.json")};
    s.pubkey = keys.pubkey_setting();
    // The baseline for every version case below: whether a manifest is newer is judged against
    // 0.1.5.
    s.current_version = "0.1.5";
    s.platform = current_platform();
    s.install_dir = dir.path();
    s.ca_file = server.ca_file();
    s.connect_timeout_ms = 5000;
    s.total_timeout_ms = 20000;
    return s;
  }

  // Publishes a manifest at the address settings() points to, replacing the one served before. The
  // version and the signature are separate arguments, so a case can make them disagree; nothing is
  // checked here.
  void offer(const std::string& version, const std::string& signature_file) const {
    server.serve("/releases/latest.json",
                 manifest_json(version, server.url("/pkg/velmora.tar"), signature_file));
  }

  // True only while both files hold their old text, so an install that replaced just one of them
  // also counts as a change.
  bool untouched() const {
    return read_all(dir / "velmora") == "old executable" &&
           read_all(dir / "velmora_desktop.so") == "old module";
  }

  LoopbackHttpsServer server;
  MinisignKeys keys;
  TempDir dir;
  std::string package;
};

// Folds success and failure into one string, so a single comparison covers both and a failed
// expectation prints the actual error.
std::string text_of(const common::Result<void>& r) { return r ? "ok" : r.error(); }

TEST(Updater, OffersOnlyAHigherVersion) {
  Release release;
  // The cases follow semantic version precedence. Build metadata does not count, so 0.1.5+rebuild
  // equals 0.1.5 and is not offered; 0.1.5-rc.1 comes before 0.1.5; 0.1.6-beta.1 comes before
  // 0.1.6 but is still above 0.1.5, so it is offered.
  const std::pair<const char*, bool> cases[] = {
      {"0.1.5", false},         {"0.1.4", false},      {"0.0.9", false},
      {"0.1.5+rebuild", false}, {"0.1.5-rc.1", false}, {"0.1.6-beta.1", true},
      {"0.1.6", true},          {"0.2.0", true},       {"1.0.0", true},
  };
  for (const auto& [version, offered] : cases) {
    // The signature names the same version as the manifest, so the comparison with the running
    // version alone decides the outcome.
    release.offer(version, release.keys.sign_release(release.package, version));
    Updater updater(release.settings());
    const auto found = updater.check();
    // check() answers on two levels: the result says whether the check worked, the optional inside
    // it whether there is an update. A version that is not higher is a success with an empty
    // optional, not an error.
    ASSERT_TRUE(found) << version << ": " << found.error();
    EXPECT_EQ(found->has_value(), offered) << version;
  }
  // The signature carries a well-formed 0.2.0, so the refusal can only come from the manifest's
  // own version field.
  release.offer("v0.2.0", release.keys.sign_release(release.package, "0.2.0"));
  EXPECT_EQ(Updater(release.settings()).check().error(),
            "invalid release manifest: invalid semantic version: v0.2.0");
  EXPECT_TRUE(release.untouched());
}

TEST(Updater, AHigherVersionDownloadsVerifiesAndInstalls) {
  Release release;
  release.offer("0.2.0", release.keys.sign_release(release.package, "0.2.0"));
  Updater updater(release.settings());
  const auto found = updater.check();
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
  // Pins the field names and their order as well as the values: notes come out as body, pub_date
  // as date, and the first update an Updater finds gets handle 1.
  EXPECT_EQ(
      common::json::compact(to_json(**found)),
      R"({"rid":1,"currentVersion":"0.1.5","version":"0.2.0","date":"2025-06-01T12:00:00Z","body":"Fixes"})");

  // install() does not fetch anything by itself. The refusal leaves the handle usable, as the next
  // call with the same rid succeeds.
  EXPECT_EQ(text_of(updater.install((*found)->rid)), "the update 0.2.0 has not been downloaded");
  EXPECT_TRUE(release.untouched());
  EXPECT_EQ(text_of(updater.download_and_install((*found)->rid)), "ok");
  EXPECT_EQ(read_all(release.dir / "velmora"), kNewExe);
  EXPECT_EQ(read_all(release.dir / "velmora_desktop.so"), kNewModule);
  // An installed update is forgotten.
  EXPECT_EQ(text_of(updater.install((*found)->rid)), "no update is known by the handle 1");
  EXPECT_EQ(text_of(updater.download(99)), "no update is known by the handle 99");
}

TEST(Updater, OnlyAGoodSignatureInstalls) {
  Release release;
  const MinisignKeys other;
  const std::string good = release.keys.sign_release(release.package, "0.2.0");
  std::string altered_comment = good;
  // The search text is 18 characters long, counting its newline, so the offset lands on the first
  // character of the comment. The newline matters: without it the search would stop inside
  // "untrusted comment: ". Only the comment changes, so the signature over it no longer fits.
  altered_comment.replace(altered_comment.find("\ntrusted comment: ") + 18, 1, "R");
  std::string bad_global = good;
  // Starting at size() - 2 steps over a newline that ends the text, so the search finds the one
  // before the last line, which holds the signature of the trusted comment.
  const std::size_t last = bad_global.rfind('\n', bad_global.size() - 2) + 1;
  // The swap must differ from what is there: an 'A' becomes 'B' and anything else becomes 'A'. The
  // line keeps its length and stays valid base64, so it fails as a wrong signature and not as
  // unreadable text.
  bad_global.replace(last, 1, bad_global[last] == 'A' ? "B" : "A");

  struct Case {
    const char* what;
    std::string signature;
    std::string served;  // the package as served
    // Compared as a prefix of the answer, so the case with another key need not spell out the key
    // names that follow.
    std::string want;
    bool at_check;  // refused before the package is fetched: the trusted comment needs no file
  };
  // One added space changes the package while its signature and trusted comment stay good. That
  // mismatch can show only once the bytes have arrived, so this case passes check() and fails
  // later.
  const std::string tampered = make_package(kNewExe + " ", kNewModule);
  const std::string prefix = "the update's signature check failed: ";
  const Case cases[] = {
      {"prehashed", good, release.package, "ok", false},
      {"legacy",
       release.keys.sign(release.package, true, testing_support::release_comment("0.2.0")),
       release.package, "ok", false},
      {"tampered package", good, tampered, prefix + "the signature does not match the file", false},
      {"another key", other.sign(release.package, false, testing_support::release_comment("0.2.0")),
       release.package, prefix + "the signature was made with key ", true},
      {"altered trusted comment", altered_comment, release.package,
       prefix + "the trusted comment's signature is not valid", true},
      {"bad global signature", bad_global, release.package,
       prefix + "the trusted comment's signature is not valid", true},
  };
  for (const auto& c : cases) {
    // Cases that succeed replace both files, so the old ones are put back first; otherwise
    // untouched() would fail for the refusals that follow.
    release.dir.write("velmora", "old executable");
    release.dir.write("velmora_desktop.so", "old module");
    release.offer("0.2.0", c.signature);
    release.server.serve("/pkg/velmora.tar", c.served);
    Updater updater(release.settings());
    const auto found = updater.check();
    // Tells the two stages apart: an error from check() means the refusal came before the package
    // was asked for.
    EXPECT_EQ(!found, c.at_check) << c.what;
    const std::string answer = !found    ? found.error()
                               : !*found ? "no update"
                                         : text_of(updater.download_and_install((*found)->rid));
    EXPECT_TRUE(answer.starts_with(c.want)) << c.what << ": " << answer;
    EXPECT_EQ(release.untouched(), c.want != "ok") << c.what;
  }
}

// An old package keeps a valid signature for ever: offered under a new number it would roll the
// program back. The number that counts is the one in the signed trusted comment.
TEST(Updater, TheVersionIsTheOneTheSignatureVouchesFor) {
  Release release;
  // Signs the real package with whatever comment a case needs. Each signature is therefore valid,
  // and only the wording of the trusted comment can cause a refusal.
  const auto signed_with = [&](const std::string& comment) {
    return release.keys.sign(release.package, false, comment);
  };
  // Fields are separated by tabs, and this base has no version field; cases add one before or
  // after it.
  const std::string base = "timestamp:1717171717\tfile:velmora.tar";
  // The signed and the manifest version must match in full, build metadata included: 0.2.0 against
  // 0.2.0+b7 is refused although the two rank equally. The field name must match whole, so
  // previous_version does not count, and the value is not trimmed, so "0.2.0 " is invalid.
  const struct {
    const char* what;
    std::string manifest_version;
    std::string signature;
    std::string want;  // "offered", "none" or the refusal
  } cases[] = {
      {"the same version", "0.2.0", release.keys.sign_release(release.package, "0.2.0"), "offered"},
      {"a pre-release with build", "0.2.0-rc.1+b7",
       release.keys.sign_release(release.package, "0.2.0-rc.1+b7"), "offered"},
      {"the field anywhere", "0.2.0", signed_with("version:0.2.0\t" + base), "offered"},
      {"an old release under a new number", "9.9.9",
       release.keys.sign_release(release.package, "0.0.1"),
       "the update's signed version 0.0.1 differs from the manifest's 9.9.9"},
      {"the running release under a new number", "0.2.0",
       release.keys.sign_release(release.package, "0.1.5"),
       "the update's signed version 0.1.5 differs from the manifest's 0.2.0"},
      {"a newer release under another number", "0.2.0",
       release.keys.sign_release(release.package, "0.3.0"),
       "the update's signed version 0.3.0 differs from the manifest's 0.2.0"},
      {"build metadata only in the manifest", "0.2.0+b7",
       release.keys.sign_release(release.package, "0.2.0"),
       "the update's signed version 0.2.0 differs from the manifest's 0.2.0+b7"},
      {"no version", "0.2.0", signed_with(base), "the update's trusted comment names no version"},
      {"minisign's own comment", "0.2.0", signed_with("release signed for tests"),
       "the update's trusted comment names no version"},
      {"a field that only ends in version", "0.2.0", signed_with(base + "\tprevious_version:0.2.0"),
       "the update's trusted comment names no version"},
      {"two versions", "0.2.0", signed_with(base + "\tversion:0.2.0\tversion:9.9.9"),
       "the update's trusted comment names more than one version"},
      {"an invalid version", "0.2.0", signed_with(base + "\tversion:v0.2.0"),
       "the update's trusted comment names an invalid version: invalid semantic version: v0.2.0"},
      {"a version with a space", "0.2.0", signed_with(base + "\tversion:0.2.0 "),
       "the update's trusted comment names an invalid version: invalid semantic version: 0.2.0 "},
      // Not newer by the manifest's word: nothing is offered and nothing else is read.
      {"an older manifest", "0.1.4", signed_with(base), "none"},
  };
  for (const auto& c : cases) {
    release.offer(c.manifest_version, c.signature);
    Updater updater(release.settings());
    const auto found = updater.check();
    const std::string answer = !found ? found.error() : *found ? "offered" : "none";
    EXPECT_EQ(answer, c.want) << c.what;
    // An offer must also survive the later steps, so it is installed as well. The old files are
    // then restored for the check below and for the next case.
    if (found && *found) {
      EXPECT_EQ((*found)->version, c.manifest_version) << c.what;
      EXPECT_EQ(text_of(updater.download_and_install((*found)->rid)), "ok") << c.what;
      release.dir.write("velmora", "old executable");
      release.dir.write("velmora_desktop.so", "old module");
    }
    EXPECT_TRUE(release.untouched()) << c.what;
  }
}

TEST(Updater, RefusesAnythingButHttps) {
  Release release;
  const std::string signature = release.keys.sign_release(release.package, "0.2.0");
  // A plain HTTP server that would serve the same manifest: it must never be asked.
  testing_support::FakeHttpServer plain(0, [&](const std::string&) {
    // This reply is a manifest that would be accepted over HTTPS, so a refusal cannot be blamed on
    // its content.
    return testing_support::ScriptedReply{testing_support::http_reply(
        200, manifest_json("0.2.0", release.server.url("/pkg/velmora.tar"), signature))};
  });

  Settings http = release.settings();
  http.endpoints = {plain.url("/releases/latest.json")};
  EXPECT_EQ(Updater(http).check().error(),
            "the release manifest address must use https: " + plain.url("/releases/latest.json"));

  // A redirect to plain HTTP is not followed.
  release.server.serve_raw(
      "/releases/latest.json",
      testing_support::http_response(302, "",
                                     "Location: " + plain.url("/releases/latest.json") + "\r\n"));
  const auto redirected = Updater(release.settings()).check();
  ASSERT_FALSE(redirected);
  EXPECT_TRUE(redirected.error().starts_with("could not download the release manifest: "))
      << redirected.error();
  // Covers both attempts so far, the direct address and the redirect: neither may have reached the
  // plain server.
  EXPECT_TRUE(plain.requests().empty());

  // A package address on plain HTTP is refused when it is offered.
  release.server.serve("/releases/latest.json",
                       manifest_json("0.2.0", plain.url("/pkg/velmora.tar"), signature));
  // The refusal comes from check(), before a handle exists that could be downloaded.
  EXPECT_EQ(Updater(release.settings()).check().error(),
            "the update package address must use https: " + plain.url("/pkg/velmora.tar"));
  EXPECT_TRUE(plain.requests().empty());

  // A redirect among HTTPS addresses is followed.
  release.server.serve("/releases/moved.json",
                       manifest_json("0.2.0", release.server.url("/pkg/velmora.tar"), signature));
  // The Location has no scheme or host, so it resolves against the HTTPS server that sent it.
  release.server.serve_raw(
      "/releases/latest.json",
      testing_support::http_response(301, "", "Location: /releases/moved.json\r\n"));
  EXPECT_TRUE(Updater(release.settings()).check().value());
  EXPECT_TRUE(release.untouched());
}

TEST(Updater, AFailedOrPartialDownloadLeavesTheProgramAsItWas) {
  Release release;
  release.offer("0.2.0", release.keys.sign_release(release.package, "0.2.0"));
  // Announces the full package size, while the first case sends only half of the bytes, so the
  // transfer ends short of its promised length.
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(release.package.size()) + "\r\n\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {head + release.package.substr(0, release.package.size() / 2),
       "could not download the update: "},
      {testing_support::http_response(404, "gone"),
       "could not download the update: the server answered HTTP 404"},
  };
  for (const auto& [raw, want] : cases) {
    release.server.serve_raw("/pkg/velmora.tar", raw);
    Updater updater(release.settings());
    // The manifest stays good throughout, so check() succeeds and the failure belongs to the
    // package download alone.
    const auto found = updater.check();
    ASSERT_TRUE(found && *found);
    const std::string answer = text_of(updater.download_and_install((*found)->rid));
    EXPECT_TRUE(answer.starts_with(want)) << answer;
    EXPECT_TRUE(release.untouched());
  }
}

TEST(Updater, AReadOnlyInstallFolderFailsClearlyAndChangesNothing) {
  Release release;
  testing_support::open_to_everyone(release.dir.path());
  release.offer("0.2.0", release.keys.sign_release(release.package, "0.2.0"));
  Updater updater(release.settings());
  const auto found = updater.check();
  ASSERT_TRUE(found && *found);
  // The download is done before the change of user, so the install step is the only one that can
  // meet the missing permission.
  ASSERT_EQ(text_of(updater.download((*found)->rid)), "ok");
  // The install runs as a user who may not write the folder.
  const std::string answer =
      testing_support::as_unprivileged([&] { return text_of(updater.install((*found)->rid)); });
  EXPECT_EQ(answer, "cannot install the update in " + release.dir.path().string() +
                        ": Permission denied (os error 13)");
  EXPECT_TRUE(release.untouched());
}

TEST(Updater, NeedsAnAddressAKeyAndAPackageForThisPlatform) {
  Release release;
  Settings none = release.settings();
  none.endpoints.clear();
  // No manifest is served yet. Getting these exact texts and not a download error shows that the
  // address and the key are judged before anything is fetched.
  EXPECT_EQ(Updater(none).check().error(), kNoEndpointText);
  Settings keyless = release.settings();
  keyless.pubkey.clear();
  EXPECT_EQ(Updater(keyless).check().error(), kNoPublicKeyText);
  Settings garbled = release.settings();
  garbled.pubkey = "not base64";
  EXPECT_EQ(Updater(garbled).check().error(), "the configured update public key is not base64");

  release.offer("0.2.0", release.keys.sign_release(release.package, "0.2.0"));
  Settings elsewhere = release.settings();
  elsewhere.platform = "linux-riscv64";
  EXPECT_EQ(Updater(elsewhere).check().error(),
            "the release manifest offers no package for linux-riscv64");

  // Written by hand because assigning a field twice in manifest_json would just overwrite it. A
  // repeated field is refused, not settled by taking the first or last value, so 0.2.0 and 0.3.0
  // cannot be read differently by different readers.
  release.server.serve("/releases/latest.json",
                       R"({"version":"0.2.0","version":"0.3.0","platforms":{}})");
  EXPECT_TRUE(Updater(release.settings())
                  .check()
                  .error()
                  .starts_with("invalid release manifest: duplicate field `version`"));
  release.server.serve("/releases/latest.json", "not found", 404);
  EXPECT_EQ(Updater(release.settings()).check().error(),
            "could not download the release manifest: the server answered HTTP 404");
  EXPECT_TRUE(release.untouched());
}

}  // namespace
