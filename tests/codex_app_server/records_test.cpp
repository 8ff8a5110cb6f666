/*
 * Reads run requests from literal JSON, as an object or an array, and checks the fields or the
 * refusal text, then writes response and status records and compares the compact JSON. Apart from
 * the duplicate-field case, texts are compared whole, line and column included, so a change of
 * wording or of column counting fails here. The tests share no state.
 */
#include "codex_app_server/records.hpp"

#include <gtest/gtest.h>

#include "codex_app_server/client.hpp"
#include "common/json.hpp"

using namespace codex_app_server;
using common::json::Value;

TEST(RunRequest, ObjectFormWithOptionalsAbsentNullOrGiven) {
  // An unknown key is skipped together with its nested value, and absent optional fields stay
  // unset.
  auto minimal = read_run_request(
      R"({"workspace":"/w","prompt":"p","context_markdown":"c","extra":{"ignored":[1,2]}})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->workspace, "/w");
  EXPECT_EQ(minimal->prompt, "p");
  EXPECT_EQ(minimal->context_markdown, "c");
  EXPECT_FALSE(minimal->active_path);
  EXPECT_FALSE(minimal->model);
  EXPECT_FALSE(minimal->timeout_ms);

  // A null optional reads like an absent one. The time-out is the largest 64-bit value, which a
  // double cannot hold exactly, and it is kept as given: reading does not clamp it.
  auto full = read_run_request(
      R"({"workspace":"/w","prompt":"p","context_markdown":"c","active_path":null,)"
      R"("model":" m ","timeout_ms":18446744073709551615})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_FALSE(full->active_path);
  EXPECT_EQ(full->model, " m ");
  EXPECT_EQ(full->timeout_ms, 18446744073709551615ull);
}

TEST(RunRequest, ArrayFormOfSixValues) {
  // Position decides the field, and the context comes third, before the active path. All six
  // places must be there, so an unset optional is written as null.
  auto six = read_run_request(R"(["/w","p","c","a.md",null,7000])");
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ(six->active_path, "a.md");
  EXPECT_FALSE(six->model);
  EXPECT_EQ(six->timeout_ms, 7000u);
}

// Missing fields are reported in field order: the first case lacks context_markdown too, yet
// workspace is named. The column is that of the last character read, so `{"prompt":"p"}` gives 14,
// its closing brace, and `{"workspace":1` gives 14, the wrong value itself.
TEST(RunRequest, RefusalsUseTheReaderTexts) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"prompt":"p"})", "missing field `workspace` at line 1 column 14"},
      {R"({"workspace":"w","prompt":"p"})", "missing field `context_markdown` at line 1 column 30"},
      {R"(["w","p","c",null,null])",
       "invalid length 5, expected struct CodexAssistantRunRequest with 6 elements at line 1 "
       "column 23"},
      {R"({"workspace":"w","prompt":"p","context_markdown":"c","timeout_ms":-1})",
       "timeout_ms: invalid value: integer `-1`, expected u64 at line 1 column 68"},
      {R"({"workspace":"w","prompt":"p","context_markdown":"c","timeout_ms":1.5})",
       "timeout_ms: invalid type: floating point `1.5`, expected u64 at line 1 column 69"},
      {R"({"workspace":"w","prompt":"p","context_markdown":"c","timeout_ms":"5"})",
       "timeout_ms: invalid type: string \"5\", expected u64 at line 1 column 69"},
      {R"({"workspace":1,"prompt":"p","context_markdown":"c"})",
       "workspace: invalid type: integer `1`, expected a string at line 1 column 14"},
      {R"("text")",
       "invalid type: string \"text\", expected struct CodexAssistantRunRequest at line 1 column "
       "6"},
  };
  // A repeated key is refused; the later value does not win. Only the start of the text is
  // compared, which leaves the column open.
  auto twice =
      read_run_request(R"({"workspace":"w","workspace":"v","prompt":"p","context_markdown":"c"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().rfind("duplicate field `workspace` at line 1 column ", 0), 0u);
  for (const auto& c : cases) {
    auto got = read_run_request(c.json);
    // Has to end the test, since error() may only be read when no value is held.
    ASSERT_FALSE(got) << c.json;
    EXPECT_EQ(got.error(), c.text) << c.json;
  }
}

TEST(RunResponse, WrittenInFieldOrderWithNulls) {
  CodexAssistantRunResponse unavailable;
  unavailable.error = std::string(kUnavailableError);
  EXPECT_EQ(common::json::compact(to_json(unavailable)),
            R"({"ok":false,"thread_id":null,"turn_id":null,"result_text":"","raw_events":[],)"
            R"("error":"CODEX_UNAVAILABLE: codex app-server is not available"})");

  CodexAssistantRunResponse done;
  done.ok = true;
  done.thread_id = "t";
  done.turn_id = "u";
  done.result_text = "答え";
  // The event is given as method, id, b but written as b, id, method: JSON objects come out in key
  // order, nested ones too, while the response itself keeps its field order with ok first.
  done.raw_events.push_back(
      Value::object({{"method", "x"}, {"id", "1"}, {"b", {{"z", 1}, {"a", 2}}}}));
  EXPECT_EQ(common::json::compact(to_json(done)),
            R"({"ok":true,"thread_id":"t","turn_id":"u","result_text":"答え",)"
            R"("raw_events":[{"b":{"a":2,"z":1},"id":"1","method":"x"}],"error":null})");

  EXPECT_EQ(
      common::json::compact(to_json(CodexAssistantStatus{true, "codex app-server is available"})),
      R"({"available":true,"detail":"codex app-server is available"})");
}
