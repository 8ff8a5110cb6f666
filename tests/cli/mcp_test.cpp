// The MCP server as an agent host sees it: the real binary on pipes, compared byte for byte.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/line_reader.hpp"
#include "common/process.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "velmora_process.hpp"

namespace {

using cli_testing::Ran;
using cli_testing::run_velmora;
using common::json::Value;
using testing_support::TempDir;

// Gives each test a fresh temporary workspace and runs the binary on it. serve() starts one
// process for one input, replies() splits its output into lines, and tool_reply() and tool_text()
// unwrap a single tool call. Two calls of a helper are therefore two processes and share nothing
// but the files on disk.
class Mcp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fourteen notes that all hold the word alpha, plus crlf.md, make fifteen documents. That is
    // more than the default limits of ten search hits and twelve recent documents, so a default
    // shows in the counts.
    for (int i = 1; i <= 14; ++i) {
      const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
      dir_.write("ws/notes/note" + n + ".md", "# Note " + n + "\n\nThe alpha word, once.\n");
    }
    // Four lines, not five: the lone carriage return after "three" does not end a line, while CRLF
    // and LF both do.
    dir_.write("ws/crlf.md", "one\r\ntwo\r\nthree\rstill three\r\nfour\n");
    // A sibling of the workspace folder, so ../outside.md names a file that exists and the refusal
    // is not just a missing file.
    dir_.write("outside.md", "# Outside\n");
    ws_ = (dir_ / "ws").string();
  }

  Ran serve(const std::string& input) { return run_velmora({"mcp", "--workspace", ws_}, input); }

  // The reply lines of a session, one per request.
  std::vector<std::string> replies(const std::string& input) {
    const Ran ran = serve(input);
    // Holds for sessions full of error replies too: a bad request is answered on standard output
    // and changes neither the exit status nor standard error.
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    std::vector<std::string> lines;
    std::size_t start = 0;
    // After the loop start is one past the last line feed, which equals the output size only if
    // nothing follows it.
    for (std::size_t nl; (nl = ran.out.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(ran.out.substr(start, nl - start));
    EXPECT_EQ(start, ran.out.size()) << "output must end with a line feed";
    return lines;
  }

  // The text of a tool call's single content item, as the reply carries it.
  Value tool_reply(const std::string& name, const Value& arguments) {
    // Built as a value and dumped, so that quotes, NUL bytes and the like in the arguments are
    // escaped and the request stays on one line.
    const Value request =
        Value::object({{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "tools/call"},
                       {"params", Value::object({{"name", name}, {"arguments", arguments}})}});
    const auto lines = replies(request.dump() + "\n");
    EXPECT_EQ(lines.size(), 1u);
    // EXPECT_EQ does not leave the function, so without this return lines[0] could be read from an
    // empty vector.
    if (lines.size() != 1) return Value();
    return Value::parse(lines[0]);
  }
  // For calls that must succeed: a result carrying isError fails the test. The text returned is
  // itself JSON for the tools used here, and the callers parse it a second time.
  std::string tool_text(const std::string& name, const Value& arguments) {
    const Value reply = tool_reply(name, arguments);
    EXPECT_FALSE(reply["result"].contains("isError")) << reply.dump();
    return reply["result"]["content"][0]["text"].get<std::string>();
  }

  TempDir dir_;
  std::string ws_;
};

// The JSON string form of a text, with its quotes, as it stands in a JSON text that has been
// decoded once.
std::string quoted(const std::string& s) { return Value(s).dump(); }

// A text as a JSON string inside a JSON text inside a reply: quoted, then escaped again.
std::string quoted_twice(const std::string& s) {
  // The outer quotes are dropped because the result is pasted into a string that is already open.
  // For /w the first step gives "/w", the second "\"/w\"", and what remains is \"/w\".
  const std::string outer = Value(quoted(s)).dump();
  return outer.substr(1, outer.size() - 2);
}

// One session mixes requests, notifications, blank lines and a line that is not JSON. Replies come
// in request order and those without an answer leave no gap, so the expected list is shorter than
// the input.
TEST_F(Mcp, SessionRepliesByteForByte) {
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"2099-01-01\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "\n   \r\n"
      "{\"jsonrpc\":\"2.0\",\"id\":\"p\",\"method\":\"ping\"}\r\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"prompts/list\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"resources/list\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"prompts/"
      "get\",\"params\":{\"name\":\"draft_spec\",\"arguments\":{\"x\":\"y\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"tools/"
      "call\",\"params\":{\"name\":\"workspace_status\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"resources/read\",\"params\":{\"uri\":\"velmora://"
      "workspace\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tools/"
      "call\",\"params\":{\"name\":\"fetch_chunk\",\"arguments\":{\"path\":\"crlf.md\",\"line_"
      "start\":5,\"line_end\":2}}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tools/"
      "call\",\"params\":{\"name\":\"fetch_doc\",\"arguments\":{\"path\":\"../outside.md\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"tools/call\",\"params\":{\"name\":\"nope\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"tools/"
      "call\",\"params\":{\"name\":\"search_docs\",\"arguments\":[]}}\n"
      "not json\n"
      "{\"jsonrpc\":\"2.0\",\"id\":12,\"method\":\"resources/read\",\"params\":{\"uri\":\"velmora:/"
      "/doc/\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":13,\"method\":\"resources/read\",\"params\":{\"uri\":\"velmora:/"
      "/workspace/\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":14,\"method\":\"prompts/get\",\"params\":{\"name\":\"nope\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":15,\"method\":\"prompts/get\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":16,\"method\":\"tools/call\",\"params\":{\"name\":7}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":17,\"method\":\"resources/read\",\"params\":[]}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":\"nope\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":{\"b\":1,\"a\":2},\"method\":\"unknown/method\"}\n"
      "{\"id\":99,\"method\":\"ping\"}";
  const std::vector<std::string> expected = {
      R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"prompts":{},"resources":{},"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"velmora","version":"0.1.5"}}})",
      R"({"id":"p","jsonrpc":"2.0","result":{}})",
      R"({"id":2,"jsonrpc":"2.0","result":{"tools":[)"
      R"({"description":"Return the active Velmora workspace and index state.","inputSchema":{"properties":{},"type":"object"},"name":"workspace_status"},)"
      R"({"description":"List a directory inside the Velmora workspace.","inputSchema":{"properties":{"path":{"type":"string"}},"type":"object"},"name":"list_tree"},)"
      R"({"description":"Search Markdown and text documents by path, heading, and body.","inputSchema":{"properties":{"limit":{"type":"number"},"query":{"type":"string"}},"required":["query"],"type":"object"},"name":"search_docs"},)"
      R"({"description":"Fetch a Markdown or text document from the workspace.","inputSchema":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"},"name":"fetch_doc"},)"
      R"({"description":"Fetch a line-bounded chunk from a workspace document.","inputSchema":{"properties":{"line_end":{"type":"number"},"line_start":{"type":"number"},"path":{"type":"string"}},"required":["path","line_start","line_end"],"type":"object"},"name":"fetch_chunk"},)"
      R"({"description":"Return recently modified Markdown and text documents.","inputSchema":{"properties":{"limit":{"type":"number"}},"type":"object"},"name":"get_recent_docs"},)"
      R"({"description":"Build a source-cited context pack for an agent query.","inputSchema":{"properties":{"budget_tokens":{"type":"number"},"format":{"type":"string"},"query":{"type":"string"}},"required":["query"],"type":"object"},"name":"build_context_pack"})"
      R"(]}})",
      R"({"id":3,"jsonrpc":"2.0","result":{"prompts":[)"
      R"({"description":"Summarize a workspace document with citations.","name":"summarize_doc"},)"
      R"({"description":"Compare two workspace documents with citations.","name":"compare_docs"},)"
      R"({"description":"Draft a source-backed specification from workspace context.","name":"draft_spec"},)"
      R"({"description":"Build source-backed context for a Codex task.","name":"prepare_codex_task"})"
      R"(]}})",
      R"({"id":4,"jsonrpc":"2.0","result":{"resources":[{"name":"Velmora Workspace","uri":"velmora://workspace"},{"name":"Recent Documents","uri":"velmora://recent"}]}})",
      R"({"id":5,"jsonrpc":"2.0","result":{"description":"draft_spec","messages":[{"content":{"text":"Draft a concise implementation spec from the supplied Velmora context pack. Separate verified facts from proposed implementation.","type":"text"},"role":"user"}]}})",
      R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"allow_all_files\": false,\n  \"index_state\": \"missing\",\n  \"indexed_files\": 0,\n  \"last_scan_time\": null,\n  \"stale_files\": 0,\n  \"workspace\": )" +
          quoted_twice(ws_) + R"(\n}","type":"text"}]}})",
      R"({"id":7,"jsonrpc":"2.0","result":{"contents":[{"mimeType":"application/json","text":"{\n  \"workspace\": )" +
          quoted_twice(ws_) +
          R"(,\n  \"allow_all_files\": false,\n  \"index_state\": \"missing\",\n  \"indexed_files\": 0,\n  \"stale_files\": 0,\n  \"last_scan_time\": null\n}","uri":"velmora://workspace"}]}})",
      R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"line_end\": 5,\n  \"line_start\": 5,\n  \"path\": )" +
          quoted_twice(ws_ + "/crlf.md") +
          R"(,\n  \"relative_path\": \"crlf.md\",\n  \"text\": \"\"\n}","type":"text"}]}})",
      R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"Access denied: outside workspace","type":"text"}],"isError":true}})",
      R"({"error":{"code":-32602,"message":"Unknown tool: nope"},"id":10,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"search_docs requires query"},"id":11,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32700,"message":"expected ident at line 1 column 2"},"id":null,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32603,"message":"Path is not a Markdown or text document"},"id":12,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"Unsupported resource URI: velmora://workspace/"},"id":13,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"Unknown prompt: nope"},"id":14,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"prompts/get requires name"},"id":15,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"tools/call missing name"},"id":16,"jsonrpc":"2.0"})",
      R"({"error":{"code":-32602,"message":"resources/read requires uri"},"id":17,"jsonrpc":"2.0"})",
      R"({"id":{"a":2,"b":1},"jsonrpc":"2.0","result":{}})",
      R"({"id":99,"jsonrpc":"2.0","result":{}})",
  };
  const auto got = replies(input);
  // Must stop the test on a mismatch, since the loop indexes both lists by the same counter.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "reply " << i;
}

// Lines count from 1 and both ends are included. The text is joined with line feeds whatever the
// file uses, and has none at its end.
TEST_F(Mcp, FetchChunkLineWindows) {
  struct Row {
    Value arguments;
    // The bounds the reply must report, which may reach past the end of the file.
    std::uint64_t start, end;
    std::string text;
  };
  const std::vector<Row> rows = {
      {Value::object({{"path", "crlf.md"}}), 1, 1, "one"},
      {Value::object({{"path", "crlf.md"}, {"line_start", 0}, {"line_end", 0}}), 1, 1, "one"},
      {Value::object({{"path", "crlf.md"}, {"line_start", 2}}), 2, 2, "two"},
      {Value::object({{"path", "crlf.md"}, {"line_start", 1}, {"line_end", 9}}), 1, 9,
       "one\ntwo\nthree\rstill three\nfour"},
      {Value::object({{"path", "crlf.md"}, {"line_start", 3}, {"line_end", 2}}), 3, 3,
       "three\rstill three"},
      {Value::object({{"path", "crlf.md"}, {"line_start", 40}, {"line_end", 2}}), 40, 40, ""},
      // A number written with a fraction is missing, so its default applies.
      {Value::object({{"path", "crlf.md"}, {"line_start", 2.0}, {"line_end", 3}}), 1, 3,
       "one\ntwo\nthree\rstill three"},
  };
  for (const Row& row : rows) {
    // Names the failing row by its arguments, since the checks below are the same for each.
    SCOPED_TRACE(row.arguments.dump());
    const Value chunk = Value::parse(tool_text("fetch_chunk", row.arguments));
    EXPECT_EQ(chunk["line_start"], row.start);
    EXPECT_EQ(chunk["line_end"], row.end);
    EXPECT_EQ(chunk["text"], row.text);
    EXPECT_EQ(chunk["relative_path"], "crlf.md");
    EXPECT_EQ(chunk["path"], ws_ + "/crlf.md");
  }
}

// Numbers out of range are moved to the nearest bound, while values that are not whole
// non-negative numbers count as absent and give the default.
TEST_F(Mcp, NumberArgumentsAndDefaults) {
  // Both tools counted here answer with a JSON array, so the size of the parsed text is the number
  // of hits.
  auto count = [&](const std::string& tool, const Value& args) {
    return Value::parse(tool_text(tool, args)).size();
  };
  // Fourteen notes match, so ten is the default limit at work and not the number of matches.
  EXPECT_EQ(count("search_docs", Value::object({{"query", "alpha"}})), 10u);
  EXPECT_EQ(count("search_docs", Value::object({{"query", "alpha"}, {"limit", 3}})), 3u);
  // Zero is raised to one and does not mean "no limit" or "no hits".
  EXPECT_EQ(count("search_docs", Value::object({{"query", "alpha"}, {"limit", 0}})), 1u);
  // Written as JSON text so that each keeps its form when parsed: a fraction, a negative number,
  // an exponent, a string, null, and 2 to the power of 64, one more than an unsigned 64-bit
  // integer can hold.
  for (const char* limit : {"5.5", "-1", "1e1", "\"5\"", "null", "18446744073709551616"}) {
    SCOPED_TRACE(limit);
    Value args = Value::object({{"query", "alpha"}, {"limit", Value::parse(limit)}});
    EXPECT_EQ(count("search_docs", args), 10u);
  }
  EXPECT_EQ(count("get_recent_docs", Value::object()), 12u);
  // A limit above the number of documents returns all fifteen: the fourteen notes and crlf.md.
  EXPECT_EQ(count("get_recent_docs", Value::object({{"limit", 500}})), 15u);
  // Arguments that are an array hold no limit, so the default applies and the call does not fail.
  EXPECT_EQ(count("get_recent_docs", Value::array()), 12u);

  const Value plain =
      Value::parse(tool_text("build_context_pack", Value::object({{"query", "alpha"}})));
  // Without a format the member is still there, but null.
  EXPECT_TRUE(plain["markdown"].is_null());
  EXPECT_EQ(plain["budget_tokens"], 1200);
  // The format is accepted in capitals, and a budget of 10 is raised to the least one, 64.
  const Value md = Value::parse(tool_text(
      "build_context_pack",
      Value::object(
          {{"query", "alpha"}, {"format", "MARKDOWN"}, {"budget_tokens", 10}, {"limit", 2}})));
  EXPECT_TRUE(md["markdown"].get<std::string>().starts_with("# Context Pack"));
  EXPECT_EQ(md["budget_tokens"], 64);
  // Only an upper bound is checked, because so small a budget may leave room for fewer items than
  // the limit allows.
  EXPECT_LE(md["items"].size(), 2u);
}

// Queries as an agent may send them: a NUL inside, a token repeated thousands of times, text
// far over the length bound. Each gets its answer at once.
TEST_F(Mcp, OddQueriesAnswerQuickly) {
  auto hits = [&](const std::string& query) {
    return Value::parse(tool_text("search_docs", Value::object({{"query", query}}))).size();
  };
  // The length is given because the constructor from a plain literal would stop at the NUL: five
  // letters, the NUL and four letters make 10. The NUL must not hide either word, so all the notes
  // still count towards the limit of ten.
  EXPECT_EQ(hits(std::string("alpha\0word", 10)), 10u);
  std::string repeated;
  while (repeated.size() + 6 <= 4096) repeated += "alpha ";
  // 682 repeats of six bytes make 4092; one more would be 4098 and pass the bound of 4096. This is
  // the longest query of its kind that is still searched.
  EXPECT_EQ(hits(repeated), 10u);

  // The clock covers only the two overlong queries, including the start of a process for each.
  const auto started = std::chrono::steady_clock::now();
  for (const char* tool : {"search_docs", "build_context_pack"}) {
    std::string overlong;
    while (overlong.size() < 100000) overlong += "alpha ";
    // Uses tool_reply() because tool_text() would fail the test on the isError expected here.
    const Value reply = tool_reply(tool, Value::object({{"query", overlong}}));
    EXPECT_EQ(reply["result"]["isError"], true) << tool;
    EXPECT_EQ(reply["result"]["content"][0]["text"], "query is too long (at most 4096 characters)");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// The path must be refused as a whole, and note01.md exists, so a path cut short would give a
// successful reply.
TEST_F(Mcp, APathHoldingNulFetchesNothing) {
  // The system would cut the path at the NUL and read notes/note01.md.
  for (const char* tool : {"fetch_doc", "fetch_chunk"}) {
    // The length of 17 keeps what follows the NUL: 15 characters of path, the NUL and the x. Both
    // tools get the same arguments, line numbers included.
    const Value reply = tool_reply(
        tool,
        Value::object(
            {{"path", std::string("notes/note01.md\0x", 17)}, {"line_start", 1}, {"line_end", 2}}));
    EXPECT_EQ(reply["result"]["isError"], true) << tool << " " << reply.dump();
    EXPECT_EQ(reply["result"]["content"][0]["text"], "Invalid argument (os error 22)") << tool;
  }
}

// The same document is fetched both ways. The tool's text begins with "content", first by name,
// while the resource's text begins with "path" and has "content" only third.
TEST_F(Mcp, ToolTextsSortMembersAndResourceTextsKeepRecordOrder) {
  const std::string tool = tool_text("fetch_doc", Value::object({{"path", "notes/note01.md"}}));
  EXPECT_TRUE(tool.starts_with("{\n  \"content\": \"# Note 01")) << tool;
  const auto lines = replies(
      R"({"id":1,"method":"resources/read","params":{"uri":"velmora://doc/notes/note01.md"}})");
  ASSERT_EQ(lines.size(), 1u);
  const Value reply = Value::parse(lines[0]);
  const std::string text = reply["result"]["contents"][0]["text"];
  // Quoted once here, not twice, because parsing the reply has already removed the outer layer of
  // escapes.
  EXPECT_TRUE(text.starts_with("{\n  \"path\": " + quoted(ws_ + "/notes/note01.md") +
                               ",\n  \"relative_path\": \"notes/note01.md\",\n  \"content\": "))
      << text;
  // No percent-decoding in a document URI.
  const auto escaped = replies(
      R"({"id":2,"method":"resources/read","params":{"uri":"velmora://doc/notes/note%301.md"}})");
  ASSERT_EQ(escaped.size(), 1u);
  // Decoded, %30 is the digit 0 and the path would be the existing notes/note01.md. The error
  // shows that the name is looked up as written.
  EXPECT_EQ(Value::parse(escaped[0])["error"]["message"], "No such file or directory (os error 2)");
}

// Three ways for a session to go: input that ends at once, a line that is too long, and input that
// fails on reading. Only the last gives a non-zero exit status.
TEST_F(Mcp, EndsOnlyWhenItsStreamsEndOrFail) {
  // End of input at once: nothing written, exit status 0.
  const Ran empty = serve("");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");

  // A line over the 64 MiB cap is answered with an error and the next one is served.
  std::string huge(std::size_t{64} << 20, ' ');
  // The cap is 67108864 bytes and the spaces fill it exactly, so the digit makes the line one byte
  // too long. Spaces before a number are valid JSON, so length is the only reason for the error.
  huge += "1\n{\"id\":2,\"method\":\"ping\"}\n";
  const Ran capped = serve(huge);
  EXPECT_EQ(capped.status, 0);
  EXPECT_EQ(capped.out,
            "{\"error\":{\"code\":-32600,\"message\":\"request line exceeds the limit of 67108864 "
            "bytes\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");

  // Standard input that cannot be read: its error text and exit status 2.
  common::process::Command command;
  command.program = "sh";
  // The shell sets up a standard input that opens but cannot be read: the root directory. The
  // binary and the workspace arrive as $0 and $1, so their paths need no quoting in the script,
  // and exec puts the binary in place of the shell, so the exit status is its own.
  command.args = {"-c", "exec \"$0\" mcp --workspace \"$1\" < /", testing_support::velmora_binary(),
                  ws_};
  command.stdout_mode = common::process::Stdio::Pipe;
  command.stderr_mode = common::process::Stdio::Pipe;
  auto unreadable = common::process::run(command, "");
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->status.code(), 2);
  // A failure of the stream itself goes to standard error, because no request is there to answer.
  EXPECT_EQ(unreadable->stderr_bytes, "Is a directory (os error 21)\n");
  EXPECT_EQ(unreadable->stdout_bytes, "");
}

// Speaks to a live child in steps, which run_velmora() cannot do: it waits for a first reply,
// reads the child's signal state, then closes the output and sends another request.
TEST_F(Mcp, AClosedOutputIsABrokenPipeError) {
  common::process::Command command;
  command.program = testing_support::velmora_binary();
  command.args = {"mcp", "--workspace", ws_};
  command.stdin_mode = common::process::Stdio::Pipe;
  command.stdout_mode = common::process::Stdio::Pipe;
  command.stderr_mode = common::process::Stdio::Pipe;
  auto child = common::process::Child::spawn(command);
  ASSERT_TRUE(child) << child.error();
  // Once a first reply has come the entry has run; it ignores SIGPIPE for the whole process,
  // not only around its own writes.
  ASSERT_TRUE(
      common::process::write_all(child->stdin_pipe().get(), "{\"id\":0,\"method\":\"ping\"}\n"));
  common::LineReader replies(child->stdout_pipe().get(), 1 << 20);
  auto first = replies.next();
  // Two checks in one: the read did not fail, and it gave a line and not the end of the stream.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->text, "{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":{}}");
  // On Linux this file lists the process's signal masks in hexadecimal, SigIgn being the ignored
  // ones. The child has to be alive while it is read, which its open standard input ensures.
  std::ifstream in("/proc/" + std::to_string(child->pid()) + "/status");
  const std::string status_text{std::istreambuf_iterator<char>(in), {}};
  const auto at = status_text.find("SigIgn:");
  ASSERT_NE(at, std::string::npos);
  // Skips the seven characters of "SigIgn:"; stoull passes over the blank after them and stops at
  // the end of the line.
  const unsigned long long ignored = std::stoull(status_text.substr(at + 7), nullptr, 16);
  // Signal n is bit n - 1 of the mask, so SIGPIPE, number 13, is bit 12, or 0x1000.
  EXPECT_TRUE(ignored & (1ull << (SIGPIPE - 1))) << status_text.substr(at, 24);

  // Has to come before the second request, so that its reply meets a pipe without a reader.
  // Standard input stays open, so the child ends because of the failed write and not for lack of
  // input.
  child->stdout_pipe().reset();
  ASSERT_TRUE(
      common::process::write_all(child->stdin_pipe().get(), "{\"id\":1,\"method\":\"ping\"}\n"));
  std::string err;
  char buf[4096];
  // Reads until the child closes its standard error, which it does at the latest on exit. Draining
  // before wait() means the child cannot be stuck on a full pipe while this side waits for it.
  for (ssize_t n; (n = ::read(child->stderr_pipe().get(), buf, sizeof buf)) > 0;)
    err.append(buf, n);
  auto status = child->wait();
  ASSERT_TRUE(status);
  // An ordinary exit with status 2 and an error text, the same way an unreadable input ends; a
  // process killed by SIGPIPE would leave no message.
  EXPECT_EQ(status->code(), 2);
  EXPECT_EQ(err, "Broken pipe (os error 32)\n");
}

}  // namespace
