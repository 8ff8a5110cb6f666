/*
 * Calls the client's helpers directly with literal input and compares their results, with no agent
 * process involved. The request builders get a small request record, and the text and reply
 * helpers get JSON parsed on the spot. No test leaves state behind for another, so their order
 * does not matter.
 */
#include <gtest/gtest.h>

#include "codex_app_server/client.hpp"
#include "common/json.hpp"

using namespace codex_app_server;
using common::json::compact;
using common::json::Value;

namespace {

// Leaves model and timeout_ms unset; the first check of the ThreadStart test relies on the missing
// model.
CodexAssistantRunRequest request(std::string prompt, std::optional<std::string> active,
                                 std::string context) {
  CodexAssistantRunRequest r;
  r.workspace = "/ws";
  r.prompt = std::move(prompt);
  r.active_path = std::move(active);
  r.context_markdown = std::move(context);
  return r;
}

}  // namespace

TEST(TimeLimit, DefaultsAndClamps) {
  EXPECT_EQ(time_limit(std::nullopt).count(), 120000);
  EXPECT_EQ(time_limit(0).count(), 5000);
  EXPECT_EQ(time_limit(4999).count(), 5000);
  EXPECT_EQ(time_limit(70000).count(), 70000);
  EXPECT_EQ(time_limit(1000000).count(), 600000);
  // Turned into a signed count before clamping, this value would be -1 and come out as 5000.
  EXPECT_EQ(time_limit(UINT64_MAX).count(), 600000);
}

TEST(TurnPrompt, TrimsPromptAndContextButNotTheActivePath) {
  // The ideographic space U+3000 is trimmed too, so trimming covers more than ASCII blanks.
  EXPECT_EQ(build_turn_prompt(request("\u3000 Explain\n", std::nullopt, "\n# Ctx \t")),
            "Explain\n\nActive file: (none)\n\n# Ctx");
  // A path that is given but empty stays empty; only an absent one becomes "(none)".
  EXPECT_EQ(build_turn_prompt(request("p", "", "c")), "p\n\nActive file: \n\nc");
  EXPECT_EQ(build_turn_prompt(request("p", " a.md ", "c")), "p\n\nActive file:  a.md \n\nc");
}

TEST(ThreadStart, ModelOnlyWhenNotBlank) {
  auto r = request("p", std::nullopt, "c");
  EXPECT_FALSE(build_thread_start_request(r)["params"].contains("model"));
  // The no-break space U+00A0 counts as blank. Blankness only decides whether the member is sent:
  // " gpt " below goes out with its spaces.
  r.model = " \u00a0 ";
  EXPECT_FALSE(build_thread_start_request(r)["params"].contains("model"));
  r.model = " gpt ";
  EXPECT_EQ(build_thread_start_request(r)["params"]["model"], " gpt ");
}

TEST(ExtractText, OwnMembersFirstThenMembersInKeyOrder) {
  auto parse = [](const char* s) { return *common::json::parse_value(s); };
  // The object's own `text` comes before the text of its members, whatever the key order.
  EXPECT_EQ(extract_text(parse(R"({"result":{"b":{"text":"B"},"text":"A"}})")), "A\n\nB");
  EXPECT_EQ(extract_text(parse(R"({"result":{"a":{"text":"B"},"text":"A"}})")), "A\n\nB");
  EXPECT_EQ(extract_text(parse(
                R"({"content":"C","message":"M","text":"T","z":[{"text":" x "},{"text":"\n"}]})")),
            "T\n\nM\n\nC\n\n x ");
  // Strings under other keys, numbers and blank pieces give nothing.
  EXPECT_EQ(extract_text(parse(R"({"id":"x","result":{"name":"n","text":"  ","n":1}})")),
            std::nullopt);
  // A bare string in an array gives nothing, while an object there is searched.
  EXPECT_EQ(extract_text(parse(R"(["a",{"message":"m"}])")), "m");
}

// A reply needs both a method and an id that is not null. turn/started has no id, and
// velmora-account has no method because it answers a request of the client's own. The id goes back
// with its JSON type, "a" as a string and 3 as a number, and execCommandApproval is refused with
// "denied" where the item methods take "decline".
TEST(AgentRequests, ApprovalsDeclinedOthersMethodNotFound) {
  auto parse = [](const char* s) { return *common::json::parse_value(s); };
  struct Case {
    const char* message;
    const char* reply;  // empty: no reply
  } cases[] = {
      {R"({"id":"a","method":"item/commandExecution/requestApproval","params":{}})",
       R"({"id":"a","result":{"decision":"decline"}})"},
      {R"({"id":3,"method":"item/fileChange/requestApproval"})",
       R"({"id":3,"result":{"decision":"decline"}})"},
      {R"({"id":4,"method":"execCommandApproval"})", R"({"id":4,"result":{"decision":"denied"}})"},
      {R"({"id":"q","method":"item/tool/requestUserInput"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":"q"})"},
      {R"({"method":"turn/started","params":{}})", ""},
      {R"({"id":null,"method":"x"})", ""},
      {R"({"id":"velmora-account","result":{}})", ""},
  };
  for (const auto& c : cases) {
    auto reply = reply_to_agent_request(parse(c.message));
    EXPECT_EQ(reply ? compact(*reply) : std::string(), c.reply) << c.message;
  }
}

TEST(SingleValue, TrailingTextAndEmptyLineAreRefused) {
  std::string error;
  EXPECT_TRUE(common::json::parse_single_value(R"({"a":1}  )", &error));
  EXPECT_FALSE(common::json::parse_single_value(R"({"a":1} x)", &error));
  // The object fills columns 1 to 7 and the space column 8, so the stray x is at column 9.
  EXPECT_EQ(error, "trailing characters at line 1 column 9");
  EXPECT_FALSE(common::json::parse_single_value("", &error));
  EXPECT_EQ(error, "EOF while parsing a value at line 1 column 0");
}
