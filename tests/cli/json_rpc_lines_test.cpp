// The line loop with a stand-in method handler: framing, envelope, ids and the errors that keep
// the loop serving.
#include "cli/json_rpc_lines.hpp"
#include "common/json.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using common::json::Value;

// Echoes what it was given, fails for "fail", and records every call.
struct FakeHandler {
  std::vector<std::string> calls;
  cli::MethodResult operator()(std::optional<std::string_view> method, const Value& params) {
    calls.push_back(std::string(method.value_or("<none>")) + " " + params.dump());
    // An absent method compares unequal to "fail", so it falls through to the next check. The loop
    // turns this failure into an error reply with code -32602.
    if (method == "fail") return std::unexpected(cli::RpcError{cli::kRpcInvalidParams, "no good"});
    // The empty object makes a request without a usable method show up as "result":{} in the
    // output.
    if (!method) return Value::object();
    return Value::object({{"method", *method}, {"params", params}});
  }
};

struct Served {
  std::string output;
  common::Result<void> result;
};

// Runs the loop on the calling thread between two pipes, while one thread feeds the input and
// another drains the replies. A pipe holds only a bounded amount, so doing this in sequence could
// block on a long input or output.
Served serve(const std::string& input, FakeHandler& handler, std::size_t cap = 1 << 20) {
  int in[2], out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // Closing the write end after the last byte gives the loop its end of input.
  std::thread writer([&] {
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
  });
  std::string output;
  // Reads until every write end of the pipe is closed, so the loop's output is collected whole
  // whatever its size.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, n);
  });
  auto result = cli::serve_json_rpc_lines(
      in[0], out[1], [&](auto m, const Value& p) { return handler(m, p); }, cap);
  ::close(out[1]);
  writer.join();
  // The close of out[1] above ends this thread; joining before that close would wait forever.
  // After the join, output is no longer shared and can be returned.
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  return {output, result};
}

// The last request has no line feed and is still answered, and the one ending in CRLF parses like
// the others. Members are sorted at every depth: the id {"b":1,"a":2} comes back as {"a":2,"b":1}.
TEST(JsonRpcLines, RepliesCompactSortedWithTheIdEchoed) {
  FakeHandler h;
  const Served run = serve(
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"m\",\"params\":{\"z\":1,\"a\":[true,null]}}\n"
      "{\"id\":\"abc\",\"method\":\"m\"}\r\n"
      "{\"id\":null,\"method\":\"m\"}\n"
      "{\"id\":{\"b\":1,\"a\":2},\"method\":\"m\"}\n"
      "{\"id\":-7,\"method\":\"m\"}\n"
      "{\"id\":2.5,\"method\":\"m\"}\n"
      "{\"id\":[1,\"x\"],\"method\":\"m\"}\n"
      "{\"id\":true,\"method\":\"m\",\"params\":\"日本\"}",
      h);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(
      run.output,
      "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":{\"a\":[true,null],"
      "\"z\":1}}}\n"
      "{\"id\":\"abc\",\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":null}}\n"
      "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":null}}\n"
      "{\"id\":{\"a\":2,\"b\":1},\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":null}}"
      "\n"
      "{\"id\":-7,\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":null}}\n"
      "{\"id\":2.5,\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":null}}\n"
      "{\"id\":[1,\"x\"],\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":null}}\n"
      "{\"id\":true,\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":\"日本\"}}\n");
}

TEST(JsonRpcLines, SkipsBlankLinesAndAnswersNoNotification) {
  FakeHandler h;
  const Served run = serve(
      "\n   \r\n\t\n"
      "{\"method\":\"notifications/initialized\"}\n"
      "{\"method\":\"fail\"}\n"
      "[1,2]\n"
      "42\n"
      "{\"id\":3,\"method\":5}\n"
      "{\"id\":4}\n",
      h);
  ASSERT_TRUE(run.result);
  // Notifications run (even failing ones) but get no reply; a value that is not an object and
  // a method that is no text reach the handler without a method.
  EXPECT_EQ(h.calls.size(), 6u);
  EXPECT_EQ(h.calls[0], "notifications/initialized null");
  // An object without an id is a notification and gets nothing, while the array and the number,
  // which cannot hold an id, are answered with id null.
  EXPECT_EQ(run.output,
            "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"id\":4,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// The cap of 32 bytes lets every line through except the one of 40 letters. A line that fails to
// parse is answered with id null even when an id can be read in it, as in {"id":3, with its end
// missing.
TEST(JsonRpcLines, BadLinesAreAnsweredWithErrorsAndServingGoesOn) {
  FakeHandler h;
  const Served run = serve(
      "{\"id\":1,\"method\":\"fail\"}\n"
      "not json\n"
      "{\"id\":2,\"method\":\"m\"} {}\n"
      "{\"id\":3,\n"
      "\"\xff\"\n" +
          std::string(40, 'x') +
          "\n"
          "{\"id\":5,\"method\":\"m\"}\n",
      h, 32);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.output,
            "{\"error\":{\"code\":-32602,\"message\":\"no good\"},\"id\":1,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"expected ident at line 1 column "
            "2\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"trailing characters at line 1 column "
            "23\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"EOF while parsing a value at line 1 column "
            "8\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"stream did not contain valid "
            "UTF-8\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"error\":{\"code\":-32600,\"message\":\"request line exceeds the limit of 32 "
            "bytes\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":5,\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":null}}\n");
}

TEST(JsonRpcLines, AClosedOutputEndsTheLoopWithTheWriteError) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ::close(out[0]);
  const std::string input = "{\"id\":1,\"method\":\"m\"}\n";
  // One short line fits in the pipe's buffer, so no writer thread is needed before the loop
  // starts.
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  FakeHandler h;
  auto result =
      cli::serve_json_rpc_lines(in[0], out[1], [&](auto m, const Value& p) { return h(m, p); });
  // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. The loop
  // has to get the error instead and hand it back as its result.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Broken pipe (os error 32)");
  ::close(in[0]);
  ::close(out[1]);
}

}  // namespace
