// The translation and coding-agent rows: argument order, the pass-through engines, and the
// agent's answers when no agent program can be found.
#include <gtest/gtest.h>

#include "desktop_support.hpp"
#include "support/temp_dir.hpp"

using desktop_testing::Bridge;
using desktop_testing::ScopedEnv;
using testing_support::read_all;
using testing_support::TempDir;

namespace {

TEST(AgentCommands, TranslationRowsPassTextThroughWithAnUnknownEngine) {
  Bridge bridge;
  auto en = bridge.call("convert_en_to_jp",
                        R"({"enContent":"# Title\n\nBody.\n","engine":"mock","apiKey":""})");
  ASSERT_TRUE(en && *en) << (en ? en->error() : "unhandled");
  EXPECT_NE(en->value().find("Title"), std::string::npos);

  auto missing = bridge.call("convert_jp_to_en", R"({"jpContent":"x","engine":"mock"})");
  ASSERT_TRUE(missing && !*missing);
  EXPECT_EQ(missing->error(),
            "invalid args `existingEnContent` for command `convert_jp_to_en`: command "
            "convert_jp_to_en missing required key existingEnContent");

  TempDir dir;
  const auto file = dir.write("doc.md", "# Title\n\nBody.\n");
  const std::string path = common::json::compact(common::json::OrderedValue(file.string()));
  auto read = bridge.call("read_bilingual_file",
                          R"({"path":)" + path + R"(,"engine":"mock","apiKey":""})");
  ASSERT_TRUE(read && *read) << (read ? read->error() : "unhandled");
  auto written = bridge.call("write_bilingual_file", R"({"path":)" + path +
                                                         R"(,"jpContent":"# Title\n\nNew.\n",)"
                                                         R"("engine":"mock","apiKey":""})");
  ASSERT_TRUE(written && *written) << (written ? written->error() : "unhandled");
  EXPECT_EQ(written->value(), "null");
  EXPECT_EQ(read_all(file), "# Title\n\nNew.\n");

  auto unreadable = bridge.call("read_bilingual_file",
                                R"({"path":"/nonexistent/x.md","engine":"mock","apiKey":""})");
  ASSERT_TRUE(unreadable && !*unreadable);
  EXPECT_EQ(unreadable->error(), "No such file or directory (os error 2)");
}

TEST(AgentCommands, AgentRowsWithoutAnAgentProgram) {
  TempDir empty_path;
  ScopedEnv path("PATH", empty_path.path().string());
  Bridge bridge;
  auto status = bridge.call("codex_assistant_status", "null");
  ASSERT_TRUE(status && *status) << (status ? status->error() : "unhandled");
  EXPECT_EQ(status->value(),
            R"j({"available":false,"detail":"codex binary unavailable: No such file or directory (os error 2)"})j");

  auto run = bridge.call("codex_assistant_run",
                         R"({"request":["/tmp","hi","ctx",null,null,null]})");
  ASSERT_TRUE(run && *run) << (run ? run->error() : "unhandled");
  EXPECT_EQ(run->value(),
            R"({"ok":false,"thread_id":null,"turn_id":null,"result_text":"","raw_events":[],)"
            R"("error":"CODEX_UNAVAILABLE: codex app-server is not available"})");

  auto longer = bridge.call("codex_assistant_run",
                            R"({"request":["/tmp","hi","ctx",null,null,null,1]})");
  ASSERT_TRUE(longer && !*longer);
  EXPECT_EQ(longer->error(),
            "invalid args `request` for command `codex_assistant_run`: invalid length 7, "
            "expected fewer elements in array");
}

}  // namespace
