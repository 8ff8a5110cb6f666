// The window's rules that need no display: file URLs from the system, what the web view may
// show, the bridge's envelope and plug-in calls, the event queue, the set-once handle, the
// secret commands, the menu's events and the configuration.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "desktop/app_config.hpp"
#include "desktop/app_menu.hpp"
#include "desktop/bridge.hpp"
#include "desktop/event_gate.hpp"
#include "desktop/file_urls.hpp"
#include "desktop/navigation.hpp"
#include "desktop/page_paths.hpp"
#include "desktop_support.hpp"
#include "support/https_server.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "updater/manifest.hpp"

using namespace desktop;
using TableHarness = desktop_testing::Bridge;
using desktop_testing::FakePlatform;

namespace {

// Each address gives either a decoded absolute path or no value. Dot parts are resolved even when
// written with percent signs: "/home/a/%2e%2E/c.md" becomes "/home/c.md". A byte that is not valid
// UTF-8 turns into U+FFFD, a percent sign without two hex digits stays as it is, and query and
// fragment are dropped.
TEST(FileUrls, FollowTheFileUrlRule) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"file:///home/a/notes.md", "/home/a/notes.md"},
      {"file://localhost/home/a/notes.md", "/home/a/notes.md"},
      {"file://LocalHost/home/a/notes.md", "/home/a/notes.md"},
      {"FILE:///home/a/notes.md", "/home/a/notes.md"},
      {"file:/home/a/notes.md", "/home/a/notes.md"},
      {"file:///home/a/my%20notes.md", "/home/a/my notes.md"},
      {"file:///home/a/%E3%83%A1%E3%83%A2.md", "/home/a/\u30e1\u30e2.md"},
      {"file:///home/a/bad%FF.md", "/home/a/bad\ufffd.md"},
      {"file:///home/a/notes.md?x=1#top", "/home/a/notes.md"},
      {"file:///home/a/../b/./c.md", "/home/b/c.md"},
      {"file:///home/a/%2e%2E/c.md", "/home/c.md"},
      {"file:///home/a/100%25.md", "/home/a/100%.md"},
      {"file:///home/a/50%.md", "/home/a/50%.md"},
      {"file:///", "/"},
      {"file://", "/"},
      {"file:///home/a/", "/home/a/"},
      // Unusable: another host, another scheme, no hierarchical path.
      {"file://server/share/notes.md", std::nullopt},
      {"https://example.com/notes.md", std::nullopt},
      {"velmora://app/index.html", std::nullopt},
      {"file:notes.md", std::nullopt},
      {"/home/a/notes.md", std::nullopt},
      // A decoded "/" or NUL would turn the segment into another path.
      {"file:///home/a/..%2F..%2Fetc%2Fpasswd", std::nullopt},
      {"file:///home/a/x%2fy.md", std::nullopt},
      {"file:///home/a/notes.md%00.txt", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(path_from_file_url(url), want) << url;
}

// The verdict depends on the address and on whether the user clicked. Scheme and host are compared
// without case, and the app address needs the slash after its host. The web, mail and phone
// schemes go to an outside program; file, script, data and ftp addresses are refused even after a
// click.
TEST(Navigation, OnlyTheAppPageStaysAndClickedLinksGoToTheOpener) {
  using V = NavigationVerdict;
  struct Case {
    const char* url;
    bool gesture;
    V want;
  };
  const Case cases[] = {
      {"velmora://app/index.html", false, V::allow},
      {"VELMORA://APP/assets/x.js", false, V::allow},
      {"velmora://app/", true, V::allow},
      {"velmora://other/index.html", false, V::refuse},
      {"velmora://app", false, V::refuse},
      {"https://example.com/", true, V::open_externally},
      {"HTTP://example.com/", true, V::open_externally},
      {"mailto:a@example.com", true, V::open_externally},
      {"tel:+81312345678", true, V::open_externally},
      // Without the user's click a script cannot start a program.
      {"https://example.com/", false, V::refuse},
      {"file:///etc/passwd", true, V::refuse},
      {"javascript:alert(1)", true, V::refuse},
      {"data:text/html,<p>x</p>", true, V::refuse},
      {"about:blank", false, V::refuse},
      {"ftp://example.com/", true, V::refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_navigation(c.url, c.gesture), c.want) << c.url;
}

TEST(Navigation, AfterTheFirstLoadNothingInsideTheAppSchemeReplacesThePage) {
  using V = NavigationVerdict;
  // Unlike judge_navigation, the guard has a memory: the first address it allows counts as the
  // page load and changes later verdicts.
  NavigationGuard guard;
  // Refusals before the page has loaded do not count as its load.
  EXPECT_EQ(guard.judge("velmora://other/index.html", false), V::refuse);
  EXPECT_EQ(guard.judge("velmora://app/index.html", false), V::allow);
  // judge_navigation would allow the first of these by itself. The guard refuses it because the
  // page is already there, and replacing it would lose the page's state.
  const std::pair<const char*, bool> after_load[] = {
      {"velmora://app/index.html", false},  // a reload
      {"velmora://app/other.md", true},     // a relative link, clicked
      {"VELMORA://APP/index.html?x", true},
      {"velmora://app/", false},
  };
  for (const auto& [url, gesture] : after_load)
    EXPECT_EQ(guard.judge(url, gesture), V::refuse) << url;
  // Links out keep going to the opener.
  EXPECT_EQ(guard.judge("https://example.com/", true), V::open_externally);
  // The click is still required after the load.
  EXPECT_EQ(guard.judge("https://example.com/", false), V::refuse);
}

// Stands in for the real process control, so a test can ask for an exit or a restart and go on
// running.
class RecordingProcess : public ProcessControl {
 public:
  void exit(int code) override { exits.push_back(code); }
  void restart() override { ++restarts; }
  // Holds the codes in the order of the calls, so a refused call shows up as a missing entry.
  std::vector<int> exits;
  int restarts = 0;
};

// Joins the page's bridge to a command table, a fake platform, a recording process and the real
// configuration. Tests send raw messages and compare the envelopes, so parsing, permissions and
// dispatch are covered together.
struct PageHarness {
  PageHarness()
      : config(build_app_config()),
        context{tables.platform, process, config},
        bridge(tables.table,
               {opener_plugin(context), updater_plugin(context), process_plugin(context)},
               config.plugin_permissions) {}

  // One message as the page sends it; the envelope it gets back.
  std::string send(const std::string& message) {
    // Stays empty until the bridge calls back, which tells a missing answer from an empty one.
    std::optional<std::string> answer;
    bridge.handle(message, [&](std::string envelope) { answer = std::move(envelope); });
    // Some commands run as jobs and answer later through the main thread, so the loop is pumped
    // until the envelope is there. The callback writes to a local variable, which must still exist
    // when it runs.
    tables.platform.pump_until([&] { return answer.has_value(); });
    return answer.value_or("no answer");
  }

  // Members are built in the order declared here, not in the order of the initialiser list. The
  // context uses the platform, the process and the configuration, and the bridge uses all of
  // these, so it has to stay last.
  TableHarness tables;
  RecordingProcess process;
  AppConfig config;
  PluginContext context;
  desktop::Bridge bridge;
};

TEST(PageBridgeTest, AnswersEveryCallWithOneEnvelope) {
  PageHarness page;
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir.path() / "sub");
  const std::string root = dir.path().string();

  // Just the start is compared, since the listing goes on with the folder's entries.
  const std::string listing =
      page.send(R"({"cmd":"get_directory_entries","args":{"dirPath":")" + root + R"("}})");
  EXPECT_TRUE(listing.starts_with(R"({"ok":{"current_path":")" + root)) << listing;
  // A success is wrapped in "ok" with the command's JSON inside; a failure is wrapped in "err"
  // with its text.
  EXPECT_EQ(page.send(R"({"cmd":"get_parent_path","args":{"filePath":"/a/b"}})"), R"({"ok":"/a"})");
  EXPECT_EQ(page.send(R"({"cmd":"select_file_dialog","args":{}})"), R"({"ok":null})");
  // A job's answer arrives through the main thread like the others.
  EXPECT_EQ(page.send(R"({"cmd":"get_flat_files","args":{"dirPath":"/no/such/dir"}})"),
            R"({"err":"Directory does not exist or is not a folder"})");

  EXPECT_EQ(page.send(R"({"cmd":"no_such_command","args":{}})"),
            R"({"err":"command no_such_command not found"})");
  // A value of the wrong type and a missing key give different texts, both naming the argument and
  // the command.
  EXPECT_EQ(
      page.send(R"({"cmd":"get_parent_path","args":{"filePath":7}})"),
      R"({"err":"invalid args `filePath` for command `get_parent_path`: invalid type: integer `7`, expected a string"})");
  EXPECT_EQ(
      page.send(R"({"cmd":"get_parent_path"})"),
      R"({"err":"invalid args `filePath` for command `get_parent_path`: command get_parent_path missing required key filePath"})");
  // Text that is no JSON, no object, or lacks a command name in string form still gets an
  // envelope, so the caller is not left waiting.
  for (const char* bad : {"not json", "[1]", R"({"args":{}})", R"({"cmd":3})"})
    EXPECT_TRUE(page.send(bad).starts_with(R"({"err":"invalid bridge message: )")) << bad;
}

TEST(PageBridgeTest, PluginCallsAreTheGrantedOnes) {
  PageHarness page;
  // The fake platform notes the programs it is asked to start, so no browser or file manager opens
  // during the test.
  auto& spawns = page.tables.platform.spawns;

  EXPECT_EQ(
      page.send(R"({"cmd":"plugin:opener|open_url","args":{"url":"https://example.com/a?b=1"}})"),
      R"({"ok":null})");
  ASSERT_EQ(spawns.size(), 1u);
  EXPECT_EQ(spawns[0].program, "xdg-open");
  // The whole address is a single argument with no shell in between, so "?" and "&" would have no
  // special meaning.
  EXPECT_EQ(spawns[0].args, std::vector<std::string>{"https://example.com/a?b=1"});
  // The third address begins with a dash, which the started program could read as an option. The
  // last one belongs to the app itself and has no business in an outside program.
  for (const char* url :
       {"file:///etc/passwd", "javascript:alert(1)", "-x https://a", "velmora://app/"})
    EXPECT_EQ(
        page.send(std::string(R"({"cmd":"plugin:opener|open_url","args":{"url":")") + url + "\"}}"),
        std::string(R"({"err":"Not allowed to open url )") + url + "\"}")
        << url;
  // The refusals happened before anything was started.
  EXPECT_EQ(spawns.size(), 1u);

  EXPECT_EQ(page.send(R"({"cmd":"plugin:opener|reveal_item_in_dir","args":{"path":"/w/a.md"}})"),
            R"({"ok":null})");
  ASSERT_EQ(spawns.size(), 2u);
  EXPECT_EQ(spawns[1].program, "gdbus");

  // Without a code the exit uses 0, and negative codes pass unchanged.
  EXPECT_EQ(page.send(R"({"cmd":"plugin:process|exit","args":{"code":3}})"), R"({"ok":null})");
  EXPECT_EQ(page.send(R"({"cmd":"plugin:process|exit","args":{}})"), R"({"ok":null})");
  EXPECT_EQ(page.send(R"({"cmd":"plugin:process|exit","args":{"code":-1}})"), R"({"ok":null})");
  EXPECT_EQ(
      page.send(R"({"cmd":"plugin:process|exit","args":{"code":"3"}})"),
      R"({"err":"invalid args `code` for command `exit`: invalid type: string \"3\", expected i32"})");
  // 2147483648 is one more than the largest 32-bit signed integer; it is refused rather than
  // wrapped to a negative code.
  EXPECT_EQ(
      page.send(R"({"cmd":"plugin:process|exit","args":{"code":2147483648}})"),
      R"({"err":"invalid args `code` for command `exit`: invalid value: integer `2147483648`, expected i32"})");
  // Five exit calls were made, but the two with bad arguments did not reach the process control.
  EXPECT_EQ(page.process.exits, (std::vector<int>{3, 0, -1}));
  EXPECT_EQ(page.send(R"({"cmd":"plugin:process|restart","args":{}})"), R"({"ok":null})");
  // This call is accepted and answers null, and the count below shows that it causes no restart.
  EXPECT_EQ(page.send(R"({"cmd":"plugin:process|sync","args":{}})"), R"({"ok":null})");
  EXPECT_EQ(page.process.restarts, 1);

  // The updater's calls are granted; what they answer is UpdaterPlugin's.
  for (const char* cmd : {"download", "install", "download_and_install"})
    EXPECT_EQ(page.send(std::string(R"({"cmd":"plugin:updater|)") + cmd + R"(","args":{"rid":7}})"),
              R"({"err":"no update is known by the handle 7"})");
  // Outside the granted set, and the table's own names in plug-in form.
  for (const char* cmd : {"plugin:shell|execute", "plugin:fs|read_file", "plugin:opener|open_path",
                          "plugin:process|EXIT", "plugin:|read_file_content"})
    EXPECT_EQ(page.send(std::string(R"({"cmd":")") + cmd + R"(","args":{}})"),
              std::string(R"({"err":"command )") + cmd + " not found\"}");
}

// Takes the updater from the check to a refused installation against a local server. The manifest
// signs one package while the server hands out another, so the run has to end at the signature.
TEST(PageBridgeTest, UpdaterPluginReadsTheConfiguredManifest) {
  testing_support::LoopbackHttpsServer server;
  testing_support::MinisignKeys keys;
  const std::string package = testing_support::make_package("exe", "module");
  // The platform key comes from the updater itself, so the manifest has an entry for whichever
  // machine runs the test.
  common::json::Value manifest = {
      {"version", "0.2.0"},
      {"platforms",
       {{updater::current_platform(),
         {{"url", server.url("/velmora.tar")},
          {"signature", common::base64_encode(keys.sign_release(package, "0.2.0"))}}}}}};
  server.serve("/releases/latest.json", common::json::compact(manifest));
  // Another package than the one signed: it must never be installed beside the test program.
  server.serve("/velmora.tar", testing_support::make_package("other", "module"));

  // The public key applies to both harnesses below, while the endpoint changes between them. Each
  // harness is made after its settings are in place.
  desktop_testing::ScopedEnv key("VELMORA_UPDATE_PUBKEY", keys.pubkey_setting());
  {
    desktop_testing::ScopedEnv endpoint("VELMORA_UPDATE_ENDPOINT",
                                        "http://127.0.0.1:9/releases/latest.json");
    PageHarness page;
    // The error names the scheme and not a failed connection: a plain http address is turned down
    // before its host is contacted.
    EXPECT_EQ(
        page.send(R"({"cmd":"plugin:updater|check","args":{}})"),
        R"({"err":"the release manifest address must use https: http://127.0.0.1:9/releases/latest.json"})");
  }
  desktop_testing::ScopedEnv endpoint("VELMORA_UPDATE_ENDPOINT",
                                      server.url("/releases/latest.json"));
  // The test server's certificate is not known to the system, so its authority has to be named for
  // the https connection to succeed.
  desktop_testing::ScopedEnv authority("VELMORA_UPDATE_CA_FILE", server.ca_file());
  PageHarness page;
  // The rid is the handle for the update that was found, and the install call below passes it
  // back. Date and body are null because the manifest has neither.
  EXPECT_EQ(
      page.send(R"({"cmd":"plugin:updater|check","args":{}})"),
      R"({"ok":{"rid":1,"currentVersion":"0.1.5","version":"0.2.0","date":null,"body":null}})");
  // Download and check are one call here, and the mismatch ends it before the installation.
  EXPECT_EQ(
      page.send(R"({"cmd":"plugin:updater|download_and_install","args":{"rid":1}})"),
      R"({"err":"the update's signature check failed: the signature does not match the file"})");
  EXPECT_EQ(
      page.send(R"({"cmd":"plugin:updater|download","args":{}})"),
      R"({"err":"invalid args `rid` for command `download`: command download missing required key rid"})");
}

// offer returns the script to run now, or an empty string when it was queued or dropped. The
// caller can therefore run whatever comes back without asking for the state first.
TEST(EventGateTest, QueuesUntilThePageListensAndDropsAfterTheWindowIsGone) {
  // The payload is inserted as ready JSON, so null appears without quotes, while the event name is
  // quoted.
  EXPECT_EQ(emit_script("menu-save-file", "null"),
            R"(window.__velmora_emit("menu-save-file",null))");
  EventGate gate;
  EXPECT_EQ(gate.offer("a"), "");
  EXPECT_EQ(gate.offer("b"), "");
  // Opening hands over the waiting scripts in the order they were offered and empties the queue:
  // the next opening returns "d" alone.
  EXPECT_EQ(gate.open(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(gate.offer("c"), "c");
  gate.hold();  // a reload
  EXPECT_EQ(gate.offer("d"), "");
  EXPECT_EQ(gate.open(), (std::vector<std::string>{"d"}));
  gate.hold();
  // Ten more than the queue can hold are offered. The queue stays at its maximum, so a page that
  // never listens cannot make it grow without end.
  for (std::size_t i = 0; i < EventGate::kMaxQueued + 10; ++i) gate.offer(std::to_string(i));
  EXPECT_EQ(gate.waiting(), EventGate::kMaxQueued);
  gate.close();
  EXPECT_EQ(gate.offer("late"), "");
  // Closing is final: the queued scripts are gone, and a later open neither returns anything nor
  // opens the gate again.
  EXPECT_TRUE(gate.open().empty());
  EXPECT_FALSE(gate.is_open());
}

TEST(AppHandle, KeepsItsFirstValue) {
  FakePlatform first, second;
  // The handle is shared by the whole process, so a value left by another test is cleared first.
  set_app_handle(nullptr);
  EXPECT_TRUE(store_app_handle_once(&first));
  // The second store reports false and leaves the first value in place, instead of replacing it
  // silently.
  EXPECT_FALSE(store_app_handle_once(&second));
  EXPECT_EQ(app_handle(), &first);
  // The platforms are locals of this test, so the handle must not go on pointing to them.
  set_app_handle(nullptr);
}

TEST(SecretCommands, ReadAndWriteOnlyTheTwoNames) {
  TableHarness bridge;
  // Without a credential store the page is told so; nothing falls back anywhere.
  EXPECT_EQ(bridge.call("write_secret", R"({"name":"remotePin","value":"x"})")->error(),
            kNoCredentialStoreText);
  EXPECT_EQ(bridge.call("read_secret", R"({"name":"remotePin"})")->error(), kNoCredentialStoreText);

  // The fake platform has a credential store only once this optional is filled. It starts out
  // empty but present.
  bridge.platform.secrets.emplace();
  // A name that was never stored reads as null. A stored empty value reads as an empty string, as
  // the second name shows below, so the page can tell the two apart.
  EXPECT_EQ(**bridge.call("read_secret", R"({"name":"remotePin"})"), "null");
  EXPECT_EQ(**bridge.call("write_secret", R"({"name":"remotePin","value":"p\u00e9 \"1\""})"),
            "null");
  EXPECT_EQ(**bridge.call("write_secret", R"({"name":"geminiApiKey","value":""})"), "null");
  // The value went in with an escaped accented letter and comes back with the letter itself, while
  // the inner quotes are escaped again.
  EXPECT_EQ(**bridge.call("read_secret", R"({"name":"remotePin"})"), "\"p\u00e9 \\\"1\\\"\"");
  EXPECT_EQ(**bridge.call("read_secret", R"({"name":"geminiApiKey"})"), R"("")");

  // The name must match exactly: a different case or a trailing space is enough for a refusal.
  for (const char* name : {"GeminiApiKey", "token", "", "remotePin "}) {
    // The quoted form serves twice, as the argument and as the expected end of the error, because
    // the message cites the name in JSON form.
    const std::string quoted = common::json::compact(common::json::Value(std::string(name)));
    EXPECT_EQ(bridge.call("read_secret", R"({"name":)" + quoted + "}")->error(),
              "secret name not allowed: " + quoted);
    EXPECT_EQ(bridge.call("write_secret", R"({"name":)" + quoted + R"(,"value":"v"})")->error(),
              "secret name not allowed: " + quoted);
  }
  // The refused writes have added nothing to the two stored names.
  EXPECT_EQ(bridge.platform.secrets->size(), 2u);
  EXPECT_EQ(bridge.call("write_secret", R"({"name":"remotePin"})")->error(),
            "invalid args `value` for command `write_secret`: command write_secret missing "
            "required key value");
}

// Three outcomes have to stay apart: no clipboard or a failed read is an error, a clipboard
// without text is null, and text is a JSON string.
TEST(ClipboardCommand, AnswersTheTextNullOrWhyNot) {
  TableHarness bridge;
  EXPECT_EQ(bridge.call("read_clipboard_text")->error(), kNoClipboardText);
  // The outer value is a success and the inner optional is empty, which means that the clipboard
  // was read and holds no text.
  bridge.platform.clipboard = std::optional<std::string>();
  EXPECT_EQ(**bridge.call("read_clipboard_text"), "null");
  // Line break, tab and quotes come back escaped, while the letters outside ASCII stay as they
  // are.
  bridge.platform.clipboard = std::optional<std::string>("行1\n\t\"quoted\" \u00e9");
  EXPECT_EQ(**bridge.call("read_clipboard_text"), R"("行1\n\t\"quoted\" é")");
  bridge.platform.clipboard =
      common::Result<std::optional<std::string>>(common::fail("the owner went away"));
  EXPECT_EQ(bridge.call("read_clipboard_text")->error(), "the owner went away");
}

// The lookup is exact, with case and spaces counted, and an unknown id gives no event. The table
// is then checked from the other side, so a custom item added without an event fails here.
TEST(AppMenu, CustomItemsBecomeTheThreeEvents) {
  EXPECT_EQ(menu_event_for("open-file"), "menu-open-file");
  EXPECT_EQ(menu_event_for("open-folder"), "menu-open-folder");
  EXPECT_EQ(menu_event_for("save-file"), "menu-save-file");
  for (const char* other : {"Open-File", "open-file ", "quit", "copy", ""})
    EXPECT_EQ(menu_event_for(other), std::nullopt) << other;
  // Every custom item of the table has its event, and no predefined item has an id.
  int custom = 0;
  for (const auto& menu : app_menu_spec())
    for (const auto& item : menu.items) {
      if (item.action == MenuAction::custom) {
        ++custom;
        EXPECT_TRUE(menu_event_for(item.id)) << item.id;
      } else {
        // A predefined item is recognised by its action, so an id on it would suggest an event
        // that does not exist.
        EXPECT_TRUE(item.id.empty()) << item.label;
      }
    }
  // The count makes sure that the loop above has really met the custom items; an empty table would
  // otherwise pass.
  EXPECT_EQ(custom, 3);
}

TEST(AppConfigTest, VersionIsParsedAndTheWindowIsFixed) {
  const auto config = build_app_config();
  EXPECT_EQ(config.identity.version, "0.1.5");
  // The number is taken from the text "0.1.5", so this fails if the two forms of the version drift
  // apart.
  EXPECT_EQ(config.identity.parsed_version.patch, 5u);
  EXPECT_EQ(config.identity.identifier, "com.velmora.desktop");
  ASSERT_EQ(config.windows.size(), 1u);
  EXPECT_EQ(config.windows[0].label, "main");
  EXPECT_EQ(config.windows[0].width, 800);
  EXPECT_EQ(config.windows[0].height, 600);
  EXPECT_EQ(config.windows[0].title, "");
  // Exactly three numbers separated by dots are accepted. Signs, spaces and suffixes such as "-rc"
  // are refused, not skipped.
  for (const char* bad : {"", "1.2", "1.2.3.4", "1.x.3", "-1.2.3", "1.2.3-rc", " 1.2.3", "01.2.3x"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  EXPECT_TRUE(parse_version("10.20.30"));
}

}  // namespace

namespace {

// Unlike file addresses, dot parts are refused here and not resolved: "/assets/../index.html"
// gives no value even though it would end at a valid page. A lone "/" stands for the index page,
// percent signs are decoded, and an encoded NUL is refused.
TEST(PagePaths, AppAddressesNameEmbeddedFiles) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"velmora://app/index.html", "/index.html"},
      {"velmora://app/", "/index.html"},
      {"velmora://app/assets/index-Ab12.js?v=1#x", "/assets/index-Ab12.js"},
      {"velmora://app/icon%20big.svg", "/icon big.svg"},
      {"velmora://app/assets/../index.html", std::nullopt},
      {"velmora://app/%2e%2e/secret", std::nullopt},
      {"velmora://app/a%00b", std::nullopt},
      {"velmora://other/index.html", std::nullopt},
      {"https://app/index.html", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(asset_path_for_url(url), want) << url;

  // The type follows from the extension of the last path part, without regard to case. In
  // "/dir.js/noext" the dot belongs to the folder, so the file gets the general binary type, like
  // one with an unknown extension.
  const std::vector<std::pair<std::string, std::string>> types = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Ab12.js", "text/javascript; charset=utf-8"},
      {"/assets/index-Ab12.CSS", "text/css; charset=utf-8"},
      {"/vite.svg", "image/svg+xml"},
      {"/data.bin", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
      {"/dir.js/noext", "application/octet-stream"},
  };
  for (const auto& [path, want] : types) EXPECT_EQ(content_type_for(path), want) << path;
}

}  // namespace
