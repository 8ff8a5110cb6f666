/*
 * Drives the command table as the page does, with a command name and JSON argument text, and
 * checks the JSON or error text that comes back. Each test builds its own Bridge, whose `call`
 * dispatches and then pumps the fake platform's main-thread queue until the reply arrives. An
 * empty optional means the name was not handled; otherwise `*reply` tells success from failure and
 * `**reply` is the JSON text. Where built-in commands cannot show a case, such as a thrown
 * exception or a set finishing order, a test adds a probe command first.
 */
#include "desktop/command_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include "common/json.hpp"
#include "desktop_support.hpp"
#include "support/temp_dir.hpp"

using namespace desktop;
using desktop_testing::Bridge;
using testing_support::read_all;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

struct Pair {
  std::string a;
  std::optional<std::uint64_t> b;
};

}  // namespace

// `field` needs no qualifier here, because names inside the specialisation are looked up in
// `common::json`, the namespace of the template.
template <>
struct common::json::RecordTraits<Pair> {
  // This name reaches the page in error texts, as in `expected struct Pair with 2 elements`.
  static constexpr std::string_view name = "Pair";
  static constexpr auto fields = std::make_tuple(field("a", &Pair::a), field("b", &Pair::b));
};

namespace {

// Returns the text as a JSON string with its quotes, ready to be spliced into an argument object
// without adding any.
std::string json_text(std::string_view s) {
  return common::json::compact(common::json::OrderedValue(std::string(s)));
}

TEST(CommandTable, EveryBuiltCommandHasItsKind) {
  using K = ExecutionKind;
  const std::map<std::string, K> all = {
      {"read_file_content", K::MainThread},
      {"write_file_content", K::MainThread},
      {"get_parent_path", K::MainThread},
      {"resolve_path_type", K::MainThread},
      {"get_directory_entries", K::Job},
      {"get_directory_head", K::Job},
      {"get_directory_compact", K::Job},
      {"create_new_file", K::MainThread},
      {"create_new_directory", K::MainThread},
      {"rename_item", K::MainThread},
      {"delete_item", K::MainThread},
      {"get_cli_args", K::MainThread},
      {"reveal_in_folder", K::MainThread},
      {"open_in_terminal", K::MainThread},
      {"select_file_dialog", K::MainThread},
      {"select_folder_dialog", K::MainThread},
      {"sparkle_check_for_updates", K::MainThread},
      {"search_path_entries", K::Job},
      {"search_content_entries", K::Job},
      {"suggest_path_entries", K::Job},
      {"get_flat_files", K::Job},
      {"get_recent_files", K::Job},
      {"get_search_index_status", K::Job},
      {"rebuild_search_index", K::Job},
      {"create_context_pack", K::Job},
      {"propose_document_patch", K::Job},
      {"approve_document_patch", K::Job},
      {"convert_en_to_jp", K::Task},
      {"convert_jp_to_en", K::Task},
      {"read_bilingual_file", K::Task},
      {"write_bilingual_file", K::Task},
      {"start_remote_server", K::MainThread},
      {"stop_remote_server", K::MainThread},
      {"update_remote_workspace", K::MainThread},
      {"get_remote_server_status", K::MainThread},
      {"codex_assistant_status", K::Task},
      {"codex_assistant_run", K::Job},
      // The credential store's two operations and the clipboard's text, beside the 35.
      {"read_secret", K::Job},
      {"write_secret", K::Job},
      {"read_clipboard_text", K::MainThread},
      // The open document's stamp, so a save never goes over a change the editor has not seen.
      {"read_file_with_stamp", K::MainThread},
      {"check_file_stamp", K::MainThread},
  };
  // A name listed twice above would be dropped by the map without notice; the fixed count brings
  // that to light. A new command needs both a row and a new number here.
  ASSERT_EQ(all.size(), 42u);
  Bridge bridge;
  // This loop sees only names the table has, so it cannot notice a listed command that the table
  // lacks. The comparison of sizes at the end covers that direction.
  for (const auto& name : bridge.table.names()) {
    // ASSERT, not EXPECT: `all.at(name)` on the next line would throw for a name that is not
    // listed.
    ASSERT_TRUE(all.count(name)) << "not a command: " << name;
    EXPECT_EQ(bridge.table.kind_of(name), all.at(name)) << name;
  }
  for (const char* built : {"read_file_content", "select_folder_dialog", "get_recent_files",
                            "suggest_path_entries", "sparkle_check_for_updates"})
    EXPECT_TRUE(bridge.table.kind_of(built)) << built;
  // Every command is built: the table answers all of them.
  EXPECT_EQ(bridge.table.names().size(), all.size());
}

TEST(CommandTable, NamesMatchExactly) {
  Bridge bridge;
  EXPECT_TRUE(bridge.call("get_parent_path", R"({"filePath":"/a/b"})"));
  // These look at the outer optional, so a near miss must go unhandled, not merely be rejected.
  // Case, a leading or trailing space and the camel-case spelling all count as different names.
  for (const char* near : {"Get_parent_path", "GET_PARENT_PATH", " get_parent_path",
                           "get_parent_path ", "getParentPath", ""})
    EXPECT_FALSE(bridge.call(near, R"({"filePath":"/a/b"})")) << "'" << near << "'";
  EXPECT_EQ(unknown_command_text("nope"), "command nope not found");
}

TEST(CommandTable, MissingKeysAreNamedInTableOrder) {
  Bridge bridge;
  TempDir dir;
  const fs::path file = dir.write("a.md", "kept");
  const std::string path = json_text(file.string());
  EXPECT_EQ(bridge.call("write_file_content", R"({"path":)" + path + "}")->error(),
            "invalid args `content` for command `write_file_content`: command "
            "write_file_content missing required key content");
  // The arguments are checked before the file is opened for writing, so a call lacking `content`
  // does not empty it.
  EXPECT_EQ(read_all(file), "kept");
  // With no keys at all, only the first missing one is reported.
  EXPECT_EQ(bridge.call("create_new_file", "{}")->error(),
            "invalid args `parentDir` for command `create_new_file`: command create_new_file "
            "missing required key parentDir");
  // Keys are camel case and exact: another spelling is a missing key.
  EXPECT_EQ(bridge.call("get_flat_files", R"({"dir_path":"/"})")->error(),
            "invalid args `dirPath` for command `get_flat_files`: command get_flat_files "
            "missing required key dirPath");
  const std::string folder = json_text(dir.path().string());
  EXPECT_TRUE(*bridge.call("get_flat_files", R"({"dirPath":)" + folder + R"(,"limit":1})"));
  // null for a required text is a wrong value, not absence.
  EXPECT_EQ(bridge.call("delete_item", R"({"path":null})")->error(),
            "invalid args `path` for command `delete_item`: invalid type: null, expected a "
            "string");
  // A value of the wrong type is quoted in the error, unlike an absent key, whose error has only
  // the key's name.
  EXPECT_EQ(bridge.call("delete_item", R"({"path":7})")->error(),
            "invalid args `path` for command `delete_item`: invalid type: integer `7`, "
            "expected a string");
}

TEST(CommandTable, OptionalArgumentsNullOrAbsent) {
  Bridge bridge;
  TempDir dir;
  const std::string d = json_text(dir.path().string());
  const auto absent = bridge.call("resolve_path_type", R"({"inputPath":"x"})");
  const auto null = bridge.call("resolve_path_type", R"({"inputPath":"x","baseDir":null})");
  ASSERT_TRUE(*absent);
  // The two replies are compared with each other, so the test holds whatever the path resolves to
  // without a base folder.
  EXPECT_EQ(**absent, **null);
  // A path that does not exist is still a successful answer: `x` is joined to the base folder and
  // returned with the type `none`.
  EXPECT_EQ(**bridge.call("resolve_path_type", R"({"inputPath":"x","baseDir":)" + d + "}"),
            R"({"exists":false,"path_type":"none","resolved_path":)" +
                json_text((dir / "x").string()) + "}");
}

TEST(CommandTable, CountsAreCheckedThenClamped) {
  Bridge bridge;
  TempDir dir;
  // Fifty files are two more than the upper bound of 48, so a reply of 48 can only come from the
  // clamp and not from running out of files.
  for (int i = 0; i < 50; ++i) dir.write("d" + std::to_string(i) + ".md", "x");
  const std::string d = json_text(dir.path().string());
  // Takes the rest of the argument object, leading comma included, and returns either the number
  // of entries or the error as text, so both outcomes can be compared in the same way.
  auto count = [&](const std::string& limit) -> std::string {
    const auto reply = bridge.call("get_recent_files", R"({"dirPath":)" + d + limit + "}");
    if (!*reply) return reply->error();
    return std::to_string(common::json::parse_value(**reply)->size());
  };
  EXPECT_EQ(count(""), "12");
  EXPECT_EQ(count(R"(,"limit":null)"), "12");
  // Limits outside the range are moved to its nearest end, 0 to 1 and 100 to 48, whereas an absent
  // or null limit gives the default of 12.
  EXPECT_EQ(count(R"(,"limit":0)"), "1");
  EXPECT_EQ(count(R"(,"limit":100)"), "48");
  // A negative number does not fit the unsigned type, so it is rejected while being read and never
  // reaches the clamp that would have made it 1.
  EXPECT_EQ(count(R"(,"limit":-1)"),
            "invalid args `limit` for command `get_recent_files`: invalid value: integer `-1`, "
            "expected u64");
  EXPECT_TRUE(
      count(R"(,"limit":2.5)")
          .starts_with(
              "invalid args `limit` for command `get_recent_files`: invalid type: floating point "
              "`2.5`, expected u64"));
  EXPECT_TRUE(
      count(R"(,"limit":"3")")
          .starts_with(
              "invalid args `limit` for command `get_recent_files`: invalid type: string \"3\""));
}

TEST(CommandTable, PortFlagAndRecordKinds) {
  Bridge bridge;
  // The probe reads `port`, `flag` and `pair` in that order and returns at the first failure. The
  // order of these reads therefore decides which error a call with several bad arguments gets, and
  // the checks below depend on it.
  bridge.table.add_main("probe", [](const CommandArguments& a) -> CommandReply {
    auto port = a.get<std::uint16_t>("port");
    if (!port) return common::fail(port.error());
    auto flag = a.get<bool>("flag");
    if (!flag) return common::fail(flag.error());
    auto pair = a.get<Pair>("pair");
    if (!pair) return common::fail(pair.error());
    return text_reply(std::to_string(*port) + (*flag ? " on " : " off ") + pair->a);
  });
  auto call = [&](const std::string& args) {
    auto r = bridge.call("probe", args);
    return *r ? **r : "error: " + r->error();
  };
  // As an object, the record may leave out its optional field `b`.
  EXPECT_EQ(call(R"({"port":8765,"flag":true,"pair":{"a":"x"}})"), R"("8765 on x")");
  // As an array, the values are taken by position, and null fills the optional second place. Port
  // 0 is accepted, since only the range of the type is checked.
  EXPECT_EQ(call(R"({"port":0,"flag":false,"pair":["y",null]})"), R"("0 off y")");
  // 70000 is an integer but above 65535, the largest 16-bit value, so the text says `invalid
  // value`; the string in the next call is an `invalid type`.
  EXPECT_EQ(call(R"({"port":70000,"flag":true,"pair":{"a":"x"}})"),
            "error: invalid args `port` for command `probe`: invalid value: integer `70000`, "
            "expected u16");
  EXPECT_EQ(call(R"({"port":"8765"})"),
            "error: invalid args `port` for command `probe`: invalid type: string \"8765\", "
            "expected u16");
  EXPECT_EQ(call(R"({"port":1,"flag":"true"})"),
            "error: invalid args `flag` for command `probe`: invalid type: string \"true\", "
            "expected a boolean");
  // An array must have a place for each field, so one element is too few even though `b` is
  // optional and an object could omit it.
  EXPECT_EQ(call(R"({"port":1,"flag":true,"pair":["y"]})"),
            "error: invalid args `pair` for command `probe`: invalid length 1, expected struct "
            "Pair with 2 elements");
  EXPECT_EQ(call(R"({"port":1,"flag":true,"pair":["y",null,3]})"),
            "error: invalid args `pair` for command `probe`: invalid length 3, expected fewer "
            "elements in array");
  // A repeated key is an error; neither the first nor the last value is silently chosen.
  EXPECT_EQ(call(R"({"port":1,"flag":true,"pair":{"a":"x","a":"y"}})"),
            "error: invalid args `pair` for command `probe`: duplicate field `a`");
  EXPECT_EQ(call(R"({"port":1,"flag":true,"pair":{"b":1}})"),
            "error: invalid args `pair` for command `probe`: missing field `a`");
  // The first failing argument in order is the one reported.
  EXPECT_TRUE(
      call(R"({"flag":1})").starts_with("error: invalid args `port` for command `probe`: "));
}

// The argument text is judged only when a command asks for a key, which is why a command that asks
// for none answers as usual even to an empty string.
TEST(CommandTable, PayloadsThatAreNotObjects) {
  Bridge bridge;
  // Commands without arguments ignore whatever arrives.
  for (const char* args : {"{}", "[1]", "not json", ""})
    EXPECT_EQ(**bridge.call("get_cli_args", args), "null") << args;
  // Not JSON at all: every argument fails, optional ones included.
  EXPECT_TRUE(
      bridge.call("suggest_path_entries", "garbage")
          ->error()
          .starts_with(
              "invalid args `inputPath` for command `suggest_path_entries`: the arguments are not "
              "JSON"));
  // Another JSON value offers no keys.
  EXPECT_EQ(bridge.call("get_parent_path", R"(["/a/b"])")->error(),
            "invalid args `filePath` for command `get_parent_path`: command get_parent_path "
            "missing required key filePath");
}

TEST(CommandTable, FailingJobRejectsOnlyItsOwnCall) {
  Bridge bridge;
  // A job has two stages: the outer function reads the arguments and may reject at once, and the
  // body it returns does the work later.
  bridge.table.add_job("probe_job",
                       [](const CommandArguments& a) -> common::Result<CommandTable::JobBody> {
                         auto fail_it = a.get<bool>("fail");
                         if (!fail_it) return common::fail(fail_it.error());
                         // The flag is copied into the body, which runs after the outer function
                         // has returned and its locals are gone.
                         return [fail_it = *fail_it]() -> CommandReply {
                           if (fail_it) throw std::runtime_error("boom");
                           return text_reply("fine");
                         };
                       });
  const auto failed = bridge.call("probe_job", R"({"fail":true})");
  ASSERT_FALSE(*failed);
  // Only the start and the end of the text are compared; what stands between them is left open.
  EXPECT_TRUE(failed->error().starts_with("task ")) << failed->error();
  EXPECT_TRUE(failed->error().ends_with(" panicked with message \"boom\"")) << failed->error();
  // A second call to the same command succeeds, so the exception neither spoiled the table nor
  // stopped later jobs from running.
  EXPECT_EQ(**bridge.call("probe_job", R"({"fail":false})"), R"("fine")");

  // The same for a task body.
  bridge.table.add_task(
      "probe_task", [](const CommandArguments&, Reply) { throw std::runtime_error("task boom"); });
  // The body threw without ever using its Reply, yet the caller still gets a rejection and does
  // not wait until the pump's time limit.
  EXPECT_TRUE(bridge.call("probe_task")->error().ends_with("panicked with message \"task boom\""));
  EXPECT_EQ(**bridge.call("probe_job", R"({"fail":false})"), R"("fine")");
}

TEST(CommandTable, CancelledJobRejectsWithTheRunTimeText) {
  Bridge bridge;
  // Stopped before the call, the pool never runs the job. The call must still be answered, or the
  // page would wait for ever.
  bridge.runtime.stop_blocking_pool();
  const auto reply = bridge.call("get_flat_files", R"({"dirPath":"/"})");
  ASSERT_FALSE(*reply);
  EXPECT_TRUE(reply->error().starts_with("task ")) << reply->error();
  EXPECT_TRUE(reply->error().ends_with(" was cancelled")) << reply->error();
}

TEST(CommandTable, RepliesArriveInFinishingOrder) {
  Bridge bridge;
  std::promise<void> release;
  // A shared future can be copied, so the handler and each job body hold their own copy of the
  // same signal.
  std::shared_future<void> released = release.get_future().share();
  bridge.table.add_job(
      "probe_wait", [released](const CommandArguments& a) -> common::Result<CommandTable::JobBody> {
        auto tag = a.get<std::string>("tag");
        if (!tag) return common::fail(tag.error());
        return [tag = *tag, released]() -> CommandReply {
          // The slow job holds its pool thread until the fast one has been answered, so the pool
          // needs at least two threads, or this would never finish.
          if (tag == "slow") released.wait();
          return text_reply(tag);
        };
      });
  std::vector<std::string> order;
  ReplyFn slow = [&](CommandReply r) { order.push_back(*r); };
  // The release happens inside the fast call's reply, so the slow job cannot finish before `order`
  // holds the fast answer. The order is certain without any sleeping.
  ReplyFn fast = [&](CommandReply r) {
    order.push_back(*r);
    release.set_value();
  };
  // Both calls return to the caller at once; the second finishes first.
  ASSERT_TRUE(bridge.table.dispatch("probe_wait", R"({"tag":"slow"})", slow));
  ASSERT_TRUE(bridge.table.dispatch("probe_wait", R"({"tag":"fast"})", fast));
  ASSERT_TRUE(bridge.platform.pump_until([&] { return order.size() == 2; }));
  // The tags come back as JSON strings, so the expected values include their quotes.
  EXPECT_EQ(order, (std::vector<std::string>{R"("fast")", R"("slow")"}));
}

TEST(CommandTable, DialogsAndHandOffsGoThroughThePlatform) {
  Bridge bridge;
  // With no choice set, the fake dialog answers nullopt, as when nothing is picked, and the page
  // receives null.
  EXPECT_EQ(**bridge.call("select_file_dialog"), "null");
  bridge.platform.folder_choice = "/w/\u30e1\u30e2";
  // The Japanese characters are expected as themselves: the escapes here belong to C++, and the
  // JSON text has none.
  EXPECT_EQ(**bridge.call("select_folder_dialog", "null"), "\"/w/\u30e1\u30e2\"");
  EXPECT_EQ(**bridge.call("open_in_terminal", R"({"dirPath":"/w"})"), "null");
  // The fake platform only records the request, so no terminal opens. The size must be right
  // before element 0 is read.
  ASSERT_EQ(bridge.platform.spawns.size(), 1u);
  EXPECT_EQ(bridge.platform.spawns[0].working_dir, fs::path("/w"));
}

TEST(CommandTable, FileCommandsAnswerInDeclaredFieldOrder) {
  Bridge bridge;
  TempDir dir;
  // The subfolder gives the listing one entry, without which there would be no `is_dir` to find
  // below.
  dir.mkdir("sub");
  const auto reply =
      bridge.call("get_directory_entries", R"({"dirPath":)" + json_text(dir.path().string()) + "}");
  ASSERT_TRUE(*reply) << reply->error();
  const std::string& text = **reply;
  // Collects where each key first appears in the text; rising positions mean the fields were
  // written in the order listed here.
  std::vector<std::size_t> at;
  for (const char* key :
       {"\"current_path\"", "\"current_name\"", "\"entries\"", "\"has_parent\"", "\"parent_path\""})
    at.push_back(text.find(key));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  EXPECT_NE(text.find(R"("is_dir":true,"modified":)"), std::string::npos) << text;
  // A failure of the command's own work is passed on as plain text, with neither the command's
  // name nor an argument's in front.
  EXPECT_EQ(bridge.call("get_directory_entries", R"({"dirPath":"/no/such"})")->error(),
            "Directory does not exist or is not a folder");
  // The root has no parent, which is answered with null and not with an error.
  EXPECT_EQ(**bridge.call("get_parent_path", R"({"filePath":"/"})"), "null");
  EXPECT_EQ(**bridge.call("write_file_content", R"({"path":)" + json_text((dir / "n.md").string()) +
                                                    R"(,"content":"é"})"),
            "null");
  EXPECT_EQ(
      **bridge.call("read_file_content", R"({"path":)" + json_text((dir / "n.md").string()) + "}"),
      "\"é\"");
  // A closed set of values goes out as the value's name.
  const auto check =
      bridge.call("check_file_stamp",
                  R"({"path":)" + json_text((dir / "n.md").string()) + R"(,"stamp":"absent"})");
  ASSERT_TRUE(*check) << check->error();
  // The file exists, so the stamp `absent` no longer matches and the state is `changed`. The 28
  // characters compared end at the opening quote of the new stamp, leaving its value out.
  EXPECT_EQ((**check).substr(0, 28), R"({"state":"changed","stamp":")") << **check;
}

}  // namespace
