// The translation and coding-agent rows: argument order, the pass-through engines, and the
// agent's answers when no agent program can be found.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop_support.hpp"
#include "support/eventually.hpp"
#include "support/fake_ollama.hpp"
#include "support/temp_dir.hpp"

using desktop_testing::Bridge;
using desktop_testing::ScopedEnv;
using testing_support::read_all;
using testing_support::TempDir;
using namespace std::chrono_literals;

namespace {

// Each reply has two layers: the outer optional tells whether the table knew the command, the
// inner result whether it succeeded. So `en && *en` means handled and resolved, while `missing &&
// !*missing` means handled and rejected.
TEST(AgentCommands, TranslationRowsPassTextThroughWithAnUnknownEngine) {
  Bridge bridge;
  auto en = bridge.call("convert_en_to_jp",
                        R"({"enContent":"# Title\n\nBody.\n","engine":"mock","apiKey":""})");
  ASSERT_TRUE(en && *en) << (en ? en->error() : "unhandled");
  EXPECT_NE(en->value().find("Title"), std::string::npos);

  // Both `existingEnContent` and `apiKey` are absent here, and the reply names only the first.
  auto missing = bridge.call("convert_jp_to_en", R"({"jpContent":"x","engine":"mock"})");
  ASSERT_TRUE(missing && !*missing);
  EXPECT_EQ(missing->error(),
            "invalid args `existingEnContent` for command `convert_jp_to_en`: command "
            "convert_jp_to_en missing required key existingEnContent");

  TempDir dir;
  const auto file = dir.write("doc.md", "# Title\n\nBody.\n");
  // The path becomes a complete JSON string, quotes and escapes included, so it is spliced into
  // the argument text without quotes of its own.
  const std::string path = common::json::compact(common::json::OrderedValue(file.string()));
  auto read =
      bridge.call("read_bilingual_file", R"({"path":)" + path + R"(,"engine":"mock","apiKey":""})");
  ASSERT_TRUE(read && *read) << (read ? read->error() : "unhandled");
  auto written = bridge.call("write_bilingual_file", R"({"path":)" + path +
                                                         R"(,"jpContent":"# Title\n\nNew.\n",)"
                                                         R"("engine":"mock","apiKey":""})");
  ASSERT_TRUE(written && *written) << (written ? written->error() : "unhandled");
  // A command that succeeds with nothing to return answers the JSON text `null`, not an empty
  // string.
  EXPECT_EQ(written->value(), "null");
  EXPECT_EQ(read_all(file), "# Title\n\nNew.\n");

  // A file that cannot be read gives the bare system text, without the `invalid args` prefix,
  // since the arguments themselves were well formed.
  auto unreadable = bridge.call("read_bilingual_file",
                                R"({"path":"/nonexistent/x.md","engine":"mock","apiKey":""})");
  ASSERT_TRUE(unreadable && !*unreadable);
  EXPECT_EQ(unreadable->error(), "No such file or directory (os error 2)");
}

// Translations wait on their engine in the blocking pool: with more of them under way than the
// run time has task threads, another task is still answered at once.
TEST(AgentCommands, SlowTranslationsLeaveTheTaskThreadsFree) {
  // The 2000 ms here is well above the 1000 ms the probe is allowed below, which keeps the two
  // outcomes apart. Declared before the bridge, the server is also destroyed after it.
  testing_support::FakeOllama ollama(2000ms);
  if (!ollama.listening()) GTEST_SKIP() << "port 11434 is taken on this machine";
  Bridge bridge;  // two task threads
  // Registered as a task, the probe needs one of the same two threads that the translations would
  // block if they waited on them.
  bridge.table.add_task("probe_now", [](const desktop::CommandArguments&, desktop::Reply reply) {
    reply.send(desktop::null_reply());
  });
  // Four calls against two task threads: if each held its thread while waiting, two would fill the
  // run time and the probe would queue behind all of them.
  const char* commands[][2] = {
      {"convert_en_to_jp", R"({"enContent":"Slow bridge one.","engine":"ollama","apiKey":""})"},
      {"convert_en_to_jp", R"({"enContent":"Slow bridge two.","engine":"ollama","apiKey":""})"},
      {"convert_jp_to_en",
       R"({"jpContent":"遅い橋","existingEnContent":"","engine":"ollama","apiKey":""})"},
      {"convert_en_to_jp", R"({"enContent":"Slow bridge four.","engine":"ollama","apiKey":""})"},
  };
  // Sized once and never grown, because each reply callback keeps a reference to its own element
  // and a reallocation would leave those dangling.
  std::vector<std::optional<desktop::CommandReply>> answers(std::size(commands));
  std::vector<desktop::ReplyFn> replies;
  for (auto& answer : answers)
    replies.emplace_back([&answer](desktop::CommandReply r) { answer = std::move(r); });
  // Dispatched directly, not through `bridge.call`, which would pump until its own answer came and
  // so run the translations one after another.
  for (std::size_t i = 0; i < std::size(commands); ++i)
    ASSERT_TRUE(bridge.table.dispatch(commands[i][0], commands[i][1], replies[i]));
  // Two requests match the two task threads: by now both would be held if translations blocked
  // them. The clock starts only after this point, so start-up time is not measured.
  testing_support::eventually([&] { return ollama.requests().size() >= 2; }, 20s);
  ASSERT_GE(ollama.requests().size(), 2u) << "the engine was never asked";

  const auto started = std::chrono::steady_clock::now();
  auto probe = bridge.call("probe_now");
  const auto took = std::chrono::steady_clock::now() - started;
  // All four answers must be in before the loop below dereferences each optional.
  ASSERT_TRUE(bridge.platform.pump_until([&] {
    return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
  }));

  ASSERT_TRUE(probe && *probe);
  EXPECT_LT(took, 1000ms) << "the task waited behind the translations";
  for (const auto& answer : answers) {
    ASSERT_TRUE(*answer) << answer->error();
    // The calls go in both directions, so either of the fake engine's fixed answers is accepted.
    EXPECT_TRUE(answer->value().find(testing_support::kJapaneseAnswer) != std::string::npos ||
                answer->value().find(testing_support::kEnglishAnswer) != std::string::npos)
        << answer->value();
  }
}

// Without swiftc the on-device engine fails: the file save rejects with the engine's text and
// leaves the file alone, while the page's conversion command still resolves, keeping the text.
TEST(AgentCommands, SaveThatCannotTranslateRejectsWhileTheConversionResolves) {
  TempDir dir;
  // `empty` is never created, so a search of PATH finds no program. Both variables are set before
  // the bridge starts its threads and restored after it is destroyed, since setenv must not run
  // alongside getenv in another thread.
  ScopedEnv path("PATH", (dir / "empty").string());
  ScopedEnv tmpdir("TMPDIR", dir.path().string());
  const auto file = dir.write("doc.md", "# Title-s\n\nBody-s.\n");
  const std::string quoted = common::json::compact(common::json::OrderedValue(file.string()));
  Bridge bridge;
  // The capture ends before the first ASSERT, because a failing ASSERT returns from the test at
  // once and would leave stdout captured for the tests after it.
  testing::internal::CaptureStdout();
  auto written =
      bridge.call("write_bilingual_file",
                  R"({"path":)" + quoted +
                      R"(,"jpContent":"# Title-s\n\n本文。\n","engine":"sequoia","apiKey":""})");
  auto converted = bridge.call(
      "convert_jp_to_en",
      R"({"jpContent":"本文。","existingEnContent":"","engine":"sequoia","apiKey":""})");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(written && !*written);
  EXPECT_EQ(written->error(),
            "Block [1] could not be translated into English: Failed to run swiftc compiler: No "
            "such file or directory (os error 2)");
  // The file still holds its first text, so the failed translation stopped the save before
  // anything was written.
  EXPECT_EQ(read_all(file), "# Title-s\n\nBody-s.\n");
  ASSERT_TRUE(converted && *converted) << (converted ? converted->error() : "unhandled");
  EXPECT_EQ(converted->value(), R"("本文。")");
}

TEST(AgentCommands, AgentRowsWithoutAnAgentProgram) {
  TempDir empty_path;
  ScopedEnv path("PATH", empty_path.path().string());
  Bridge bridge;
  auto status = bridge.call("codex_assistant_status", "null");
  ASSERT_TRUE(status && *status) << (status ? status->error() : "unhandled");
  // A missing program is an ordinary answer here: the command resolves, and the reason travels in
  // `detail`.
  EXPECT_EQ(
      status->value(),
      R"j({"available":false,"detail":"codex binary unavailable: No such file or directory (os error 2)"})j");

  // The request record is given as an array, so its six values are matched to fields by position,
  // with null for the optional ones.
  auto run =
      bridge.call("codex_assistant_run", R"({"request":["/tmp","hi","ctx",null,null,null]})");
  ASSERT_TRUE(run && *run) << (run ? run->error() : "unhandled");
  // The run also resolves; failure shows as `ok` false with the text in `error`, so a caller has
  // to look inside the record.
  EXPECT_EQ(run->value(),
            R"({"ok":false,"thread_id":null,"turn_id":null,"result_text":"","raw_events":[],)"
            R"("error":"CODEX_UNAVAILABLE: codex app-server is not available"})");

  // A seventh element fails while the arguments are read, so this call rejects, and with a text
  // about the array, not about the absent agent.
  auto longer =
      bridge.call("codex_assistant_run", R"({"request":["/tmp","hi","ctx",null,null,null,1]})");
  ASSERT_TRUE(longer && !*longer);
  EXPECT_EQ(longer->error(),
            "invalid args `request` for command `codex_assistant_run`: invalid length 7, "
            "expected fewer elements in array");
}

}  // namespace
