// The server against real clients on 127.0.0.1: curl over HTTP/1.1 and with HTTP/2 prior
// knowledge, nghttp for multiplexed streams and GOAWAY.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/json.hpp"
#include "document_kernel/audit.hpp"
#include "http_client.hpp"
#include "raw_requests.hpp"
#include "remote/auth.hpp"
#include "remote/state.hpp"
#include "server_fixture.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "test_routes.hpp"

namespace {

using namespace remote;
using namespace remote_testing;
using namespace std::chrono_literals;
using testing_support::TempDir;

constexpr Protocol kBoth[] = {Protocol::Http1, Protocol::Http2};

std::string name(Protocol p) { return p == Protocol::Http2 ? "h2" : "h1"; }

// Builds the request target for a row. The wildcard pattern cannot be requested as it stands, so a
// concrete document path takes its place, and an empty query leaves out the "?" as well.
std::string with_query(const RouteRow& row, const std::string& query) {
  std::string path = row.path == "/api/v1/docs/*path" ? "/api/v1/docs/a.md" : row.path;
  return query.empty() ? path : path + "?" + query;
}

const char* kJson = "-H 'Content-Type: application/json'";

// Compares the router's paths with the row table, then sends each row its valid input over both
// protocols and checks that the handler ran exactly once.
TEST(Server, EveryRouteReachesItsHandlerInTableOrder) {
  TestServer server(test_router());
  std::vector<std::string> paths;
  const Router table = test_router();
  for (const auto& r : table.routes()) paths.push_back(r.path);
  std::vector<std::string> expected;
  // The router holds one route per path even when the path answers both GET and POST, so
  // neighbouring rows with the same path collapse into one expected entry. This relies on such
  // rows standing next to each other in the table.
  for (const auto& row : route_rows())
    if (expected.empty() || expected.back() != row.path) expected.push_back(row.path);
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(paths.size(), 20u);

  TempDir dir;
  for (Protocol p : kBoth) {
    for (const auto& row : route_rows()) {
      // The counter is shared by the tests of this process and is not reset, so only its growth
      // says anything about this request.
      const int before = handler_calls.load();
      HttpResult res;
      if (row.input == Input::Json) {
        const std::string body = (dir.path() / "body.json").string();
        write_text(body, row.valid);
        res = post_file(p, server.url(row.path), body, kJson);
      } else {
        res = request(p, "GET", server.url(with_query(row, row.valid)));
      }
      EXPECT_EQ(res.status, 200) << name(p) << " " << row.method << " " << row.path;
      EXPECT_EQ(res.header("content-type"), "application/json");
      EXPECT_EQ(handler_calls.load(), before + 1) << row.path;
    }
  }
}

TEST(Server, UnknownPathsAreEmpty404sWithoutTheHandler) {
  TestServer server(test_router());
  const int before = handler_calls.load();
  for (Protocol p : kBoth) {
    // Near misses of real routes: a trailing slash, another letter case, a wildcard with nothing
    // after it, and "%61" for the letter a. The last one shows that fixed paths are matched
    // without decoding escapes.
    for (const std::string path :
         {"/api/status/", "/API/status", "/api/v1/docs/", "/", "/api/nothing", "/api/st%61tus"}) {
      auto res = request(p, "GET", server.url(path));
      EXPECT_EQ(res.status, 404) << name(p) << " " << path;
      EXPECT_EQ(res.body, "") << path;
      EXPECT_EQ(res.header("content-type"), "") << path;
    }
  }
  EXPECT_EQ(handler_calls.load(), before);
}

TEST(Server, OtherMethodsAre405WithAllowForEveryPath) {
  TestServer server(test_router());
  const int before = handler_calls.load();
  const Router table = test_router();
  for (Protocol p : kBoth) {
    for (const auto& route : table.routes()) {
      // The wildcard route is asked with a two-segment remainder, so its 405 also covers nested
      // document paths.
      const std::string path = route.wildcard ? "/api/v1/docs/notes/a.md" : route.path;
      const std::string expected_allow = route.get && route.post ? "GET,HEAD,POST"
                                         : route.get             ? "GET,HEAD"
                                                                 : "POST";
      // PUT and one more method per protocol are refused on all routes. GET and POST join the list
      // only where the route lacks them: a GET-only route is tried with PUT, OPTIONS and POST over
      // HTTP/1.1 and must answer "GET,HEAD".
      std::vector<std::string> methods = {"PUT", p == Protocol::Http1 ? "OPTIONS" : "DELETE"};
      if (!route.get) methods.push_back("GET");
      if (!route.post) methods.push_back("POST");
      for (const auto& method : methods) {
        auto res = request(p, method, server.url(path));
        EXPECT_EQ(res.status, 405) << name(p) << " " << method << " " << path;
        EXPECT_EQ(res.header("allow"), expected_allow) << method << " " << path;
        EXPECT_EQ(res.body, "");
      }
    }
  }
  EXPECT_EQ(handler_calls.load(), before);
}

TEST(Server, HeadIsTheGetAnswerWithoutItsBody) {
  TestServer server(test_router());
  for (Protocol p : kBoth) {
    auto get = request(p, "GET", server.url("/api/status"));
    auto head = request(p, "HEAD", server.url("/api/status"));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    // HEAD must announce the length that GET would send, although its own body is empty. The size
    // of the GET body just received serves as the reference.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.header("content-type"), "application/json");
  }
}

// Walks the refusals in the order a request meets them: first the content type (415), then JSON
// syntax (400), then the shape of the value (422). The handler counter must not move during any of
// this.
TEST(Server, JsonRoutesRefuseContentTypeSyntaxAndShapeBeforeTheHandler) {
  TestServer server(test_router());
  TempDir dir;
  const std::string body = (dir.path() / "b.json").string();
  const int before = handler_calls.load();
  for (Protocol p : kBoth) {
    for (const auto& row : route_rows()) {
      if (row.input != Input::Json) continue;
      write_text(body, row.valid);
      // A header name with nothing after the colon makes curl drop its own default Content-Type,
      // so the request goes out without one. The body is valid, which leaves the missing type as
      // the only reason to refuse.
      auto res = post_file(p, server.url(row.path), body, "-H 'Content-Type:'");
      EXPECT_EQ(res.status, 415) << name(p) << " " << row.path;
      EXPECT_EQ(res.body, "Expected request with `Content-Type: application/json`");
      EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
      res = post_file(p, server.url(row.path), body, "-H 'Content-Type: text/json'");
      EXPECT_EQ(res.status, 415) << row.path;

      write_text(body, "{");
      res = post_file(p, server.url(row.path), body, kJson);
      EXPECT_EQ(res.status, 400) << row.path;
      EXPECT_EQ(res.body,
                "Failed to parse the request body as JSON: EOF while parsing an object at line 1 "
                "column 1");

      // A bare 7 is well-formed JSON, so it passes the syntax stage and fails on shape with 422.
      write_text(body, "7");
      res = post_file(p, server.url(row.path), body, kJson);
      EXPECT_EQ(res.status, 422) << row.path;
      // Only the start is compared, because the text goes on with the name of the struct, which
      // differs between routes.
      EXPECT_TRUE(res.body.starts_with(
          "Failed to deserialize the JSON body into the target type: invalid type: integer `7`, "
          "expected struct "))
          << res.body;
    }
  }
  EXPECT_EQ(handler_calls.load(), before);

  // Accepted spellings of the JSON media type.
  write_text(body, R"({"path":"/a","content":"x"})");
  // These requests succeed and reach the handler, so they come after the counter check above.
  for (const std::string type :
       {"application/json; charset=utf-8", "Application/JSON", "application/vnd.example+json"}) {
    auto res = post_file(Protocol::Http1, server.url("/api/file"), body,
                         "-H " + shell_quote("Content-Type: " + type));
    EXPECT_EQ(res.status, 200) << type;
  }
  write_text(body, "");
  auto empty = post_file(Protocol::Http1, server.url("/api/file"), body, kJson);
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(
      empty.body,
      "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0");
  // This body is 16 characters long, so the error points at the closing brace in column 16.
  write_text(body, R"({"path":"/a/bc"})");
  auto missing = post_file(Protocol::Http2, server.url("/api/file"), body, kJson);
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body,
            "Failed to deserialize the JSON body into the target type: missing field `content` at "
            "line 1 column 16");
}

TEST(Server, QueryRoutesRefuseUnreadableQueryStrings) {
  TestServer server(test_router());
  const int before = handler_calls.load();
  for (Protocol p : kBoth) {
    for (const auto& row : route_rows()) {
      // A row whose valid query is empty has no required key to leave out, so there is nothing to
      // refuse.
      if (row.input != Input::Query || row.valid.empty()) continue;
      // The required key is the text before the first "=" of the valid query: "path=/a" gives
      // "path".
      const std::string key = row.valid.substr(0, row.valid.find('='));
      // The unknown key "other" is ignored, so the query is readable but lacks its required field.
      auto res = request(p, "GET", server.url(with_query(row, "other=1")));
      EXPECT_EQ(res.status, 400) << row.path;
      EXPECT_EQ(res.body, "Failed to deserialize query string: missing field `" + key + "`");
      EXPECT_EQ(res.header("content-type"), "text/plain; charset=utf-8");
    }
    auto dup = request(p, "GET", server.url("/api/search?query=a&query=b"));
    EXPECT_EQ(dup.body, "Failed to deserialize query string: duplicate field `query`");
    auto bad = request(p, "GET", server.url("/api/search?limit=x"));
    EXPECT_EQ(bad.body, "Failed to deserialize query string: invalid digit found in string");
  }
  EXPECT_EQ(handler_calls.load(), before);
  // "%2B7" decodes to "+7" and is read as 7, and the handler's answer echoes the number rather
  // than the text that was sent.
  auto read = request(Protocol::Http1, "GET", server.url("/api/v1/audit?limit=%2B7"));
  EXPECT_EQ(read.status, 200);
  EXPECT_NE(read.body.find("\"input\":\"7\""), std::string::npos) << read.body;
}

TEST(Server, WildcardRemainderIsPercentDecodedAndMustBeUtf8) {
  TestServer server(test_router());
  for (Protocol p : kBoth) {
    // The escaped slash is decoded only after the route has matched, so it ends up inside the
    // remainder, and "+" is kept as it is. The body echoes what the handler received.
    auto slash = request(p, "GET", server.url("/api/v1/docs/notes%2Fa+b.md"));
    EXPECT_NE(slash.body.find("\"input\":\"notes/a+b.md\""), std::string::npos) << slash.body;
    auto nested = request(p, "GET", server.url("/api/v1/docs/notes/a.md"));
    EXPECT_NE(nested.body.find("\"input\":\"notes/a.md\""), std::string::npos);
    auto bad = request(p, "GET", server.url("/api/v1/docs/%FF"));
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Invalid URL: Invalid UTF-8 in `path`");
  }
}

TEST(Server, BodyLimitIsTwoMebibytesWithContinueAnswered) {
  TestServer server(test_router());
  TempDir dir;
  const std::string at_limit = (dir.path() / "at.json").string();
  const std::string over = (dir.path() / "over.json").string();
  const std::string frame = R"({"path":"/a","content":""})";
  // Two mebibytes, 2 * 1024 * 1024 bytes, counted over the whole body and not just the content
  // field.
  const std::size_t limit = 2'097'152;
  std::string text = frame;
  // The frame ends in a quote and a brace, so inserting two characters before the end lands inside
  // the empty content string. The frame has 26 characters, which leaves 2,097,126 for the filler
  // and makes the body exactly as long as the limit.
  text.insert(text.size() - 2, std::string(limit - frame.size(), 'x'));
  ASSERT_EQ(text.size(), limit);
  write_text(at_limit, text);
  // One more byte in the same place keeps the JSON valid, so size is the only thing wrong with
  // this body.
  text.insert(text.size() - 2, "x");
  write_text(over, text);

  for (Protocol p : kBoth) {
    const std::string expect = std::string(kJson) + " -H 'Expect: 100-continue'";
    auto ok = post_file(p, server.url("/api/file"), at_limit, expect);
    EXPECT_EQ(ok.status, 200) << name(p);
    // The answer must contain the length of the content, 2,097,126, which shows that the handler
    // got all of it and not a cut-off body.
    EXPECT_NE(ok.body.find(std::to_string(limit - frame.size())), std::string::npos);
    if (p == Protocol::Http1) {
      // Exactly one interim 100 must precede the final answer.
      EXPECT_EQ(ok.interim, std::vector<int>{100});
    }
    auto big = post_file(p, server.url("/api/file"), over, expect);
    EXPECT_EQ(big.status, 413) << name(p);
    EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
    if (p == Protocol::Http2) {
      // For HTTP/2 the interim answer is looked for in nghttp's verbose frame log, where both the
      // 100 and the final 200 must appear.
      auto out = run_command("nghttp -v --expect-continue -H 'content-type: application/json' -d " +
                             shell_quote(at_limit) + " " + shell_quote(server.url("/api/file")));
      EXPECT_NE(out.out.find(":status: 100"), std::string::npos);
      EXPECT_NE(out.out.find(":status: 200"), std::string::npos);
    }
    // The limit counts the decoded body of a chunked upload too.
    if (p == Protocol::Http1) {
      // A chunked request declares no length in its head, so this 413 can only come from counting
      // the bytes as they arrive.
      auto chunked = post_file(p, server.url("/api/file"), over,
                               std::string(kJson) + " -H 'Transfer-Encoding: chunked'");
      EXPECT_EQ(chunked.status, 413);
    }
  }
}

// What a request's head alone decides is answered before any of its body, the same over both
// protocols: a client that declares a body and holds it back still gets its refusal.
TEST(Server, RefusalsDecidedByTheHeadComeBeforeTheBody) {
  TestServer server(test_router());
  const std::string json = "application/json";
  // The first three rows declare a small body of 10 bytes, so size plays no part in their refusal.
  // The last one declares a single byte more than kBodyLimit with everything else in order, and
  // must be refused on the declared length alone.
  const struct {
    std::string method, path, content_type, length;
    int status;
    std::string body;
  } cases[] = {
      {"POST", "/api/nothing", json, "10", 404, ""},
      {"PUT", "/api/file", json, "10", 405, ""},
      {"POST", "/api/file", "text/plain", "10", 415,
       "Expected request with `Content-Type: application/json`"},
      {"POST", "/api/file", json, std::to_string(kBodyLimit + 1), 413,
       "Failed to buffer the request body: length limit exceeded"},
  };
  const int before = handler_calls.load();
  for (Protocol p : kBoth) {
    for (const auto& c : cases) {
      const HeaderList headers = {{"content-type", c.content_type}, {"content-length", c.length}};
      const RawAnswer answer = p == Protocol::Http1
                                   ? head_only_http1(server.port(), c.method, c.path, headers)
                                   : head_only_http2(server.port(), c.method, c.path, headers);
      EXPECT_EQ(answer.status, c.status) << name(p) << " " << c.method << " " << c.path;
      EXPECT_EQ(answer.body, c.body) << name(p) << " " << c.status;
    }
  }
  EXPECT_EQ(handler_calls.load(), before);
}

TEST(Server, KeepAliveReusesOneConnection) {
  TestServer server(test_router());
  // curl fetches four URLs in one run and needs one -o for each. For every transfer it prints the
  // status and the number of connections it had to open.
  auto out = run_command(
      "curl -s --http1.1 -o /dev/null -o /dev/null -o /dev/null -o /dev/null"
      " -w '%{http_code} %{num_connects}\\n' " +
      shell_quote(server.url("/api/status")) + " " + shell_quote(server.url("/api/v1/status")) +
      " " + shell_quote(server.url("/api/nothing")) + " " +
      shell_quote(server.url("/api/status?again")));
  // A 1 followed by zeros means that the first connection carried all four requests. The 404 in
  // third place must not end the connection, or the last line would show a 1.
  EXPECT_EQ(out.out, "200 1\n200 0\n404 0\n200 0\n");
  // HTTP/2: several streams on the one connection nghttp opens. (curl 7.88 cannot reuse a
  // prior-knowledge connection, so nghttp stands in for it here.)
  out = run_command("nghttp -v " + shell_quote(server.url("/api/status")) + " " +
                    shell_quote(server.url("/api/v1/status")) + " " +
                    shell_quote(server.url("/api/nothing")));
  // Counts occurrences in nghttp's log. The lambda reads `out` by reference, so it sees the output
  // assigned just above.
  auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (auto pos = out.out.find(needle); pos != std::string::npos;
         pos = out.out.find(needle, pos + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("] Connected"), 1u) << out.out;
  EXPECT_EQ(count(":status: 200"), 2u);
  EXPECT_EQ(count(":status: 404"), 1u);
}

// A route whose handler takes `delay` and tracks how many run at once.
struct SlowRoute {
  // Handlers on different threads change these counters at the same time, hence the atomics.
  // `running` falls again when a handler is done, while `started` and `peak` only grow.
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> started{0};
  std::chrono::milliseconds delay;

  explicit SlowRoute(std::chrono::milliseconds d) : delay(d) {}

  // The handler captures `this`, so the SlowRoute must outlive every server that uses the router.
  // The tests get this by declaring it before the TestServer, which is then destroyed first.
  Router router() {
    Router r = test_router();
    r.get("/slow", plain_endpoint([this](const HeaderMap&) -> boost::asio::awaitable<Response> {
            const int now = ++running;
            ++started;
            // Raises the peak to `now` without losing a higher value stored by another thread. A
            // failed exchange reloads `seen`: with now = 2 and seen = 1, if another handler stores
            // 3 first, `seen` becomes 3 and the loop ends with the peak left at 3.
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            // Waiting on a timer suspends the coroutine instead of blocking a thread, so slow
            // handlers do not use up the few threads of the run time.
            boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, delay);
            co_await t.async_wait(boost::asio::use_awaitable);
            --running;
            co_return json_response(200, common::json::Value{{"slow", true}});
          }));
    return r;
  }
  // Lets a test act only once its request is inside the handler. False means that the wait ran out
  // first.
  bool wait_started(int n) {
    return testing_support::eventually([&] { return started.load() >= n; });
  }
};

TEST(Server, Http2StreamsOfOneConnectionRunSideBySide) {
  SlowRoute slow(300ms);
  TestServer server(slow.router());
  // Three URLs that differ only in their query, so one nghttp run sends three requests to the same
  // route.
  auto out =
      run_command("nghttp -n " + shell_quote(server.url("/slow?1")) + " " +
                  shell_quote(server.url("/slow?2")) + " " + shell_quote(server.url("/slow?3")));
  EXPECT_EQ(out.exit_code, 0) << out.out;
  EXPECT_EQ(slow.started.load(), 3);
  // Streams handled one after another would leave the peak at 1, so 2 is enough to prove overlap
  // without demanding that all three coincide.
  EXPECT_GE(slow.peak.load(), 2);
}

TEST(Server, DrainAnswersTheRequestInFlightAndRefusesNewConnections) {
  for (Protocol p : kBoth) {
    SlowRoute slow(700ms);
    TestServer server(slow.router());
    // The client blocks until it is answered, so it runs on its own thread while this one sends
    // the signal.
    auto in_flight = std::async(std::launch::async, [&] {
      if (p == Protocol::Http2) return run_command("nghttp -v " + shell_quote(server.url("/slow")));
      return run_command("curl -s -i --http1.1 " + shell_quote(server.url("/slow")));
    });
    // Signalling before the handler runs could close the listener before the client has connected,
    // and then no request would be in flight.
    ASSERT_TRUE(slow.wait_started(1));
    // signal() returns true once the listener is closed, so the next connection attempt cannot
    // slip in.
    ASSERT_TRUE(server.signal());
    auto refused = run_command("curl -s " + shell_quote(server.url("/api/status")));
    EXPECT_EQ(refused.exit_code, 7) << name(p);  // could not connect
    auto answered = in_flight.get();
    if (p == Protocol::Http2) {
      // The server announces the drain to the client in each protocol's own way: a GOAWAY frame
      // over HTTP/2, a "Connection: close" header over HTTP/1.1.
      EXPECT_NE(answered.out.find("recv GOAWAY frame"), std::string::npos) << answered.out;
      EXPECT_NE(answered.out.find(":status: 200"), std::string::npos) << answered.out;
    } else {
      EXPECT_EQ(parse_curl_output(answered).status, 200);
      EXPECT_EQ(parse_curl_output(answered).header("connection"), "close");
    }
    // With its only request answered, the server has to end by itself; no further signal is sent.
    EXPECT_TRUE(server.ended_within(5s));
  }
}

// Milliseconds until the server closes the connection (read gives 0), or -1.
long closed_after(int fd) {
  const auto start = std::chrono::steady_clock::now();
  char buf[512];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A reset counts as closed too, since the kernel may send one instead of an orderly end. Bytes
    // that arrive before the close are read and dropped.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
    // Any other error, such as a receive timeout set on the socket, means that the server did not
    // close in time.
    if (n < 0) return -1;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

TEST(Server, StalledHeadersAndIdleConnectionsAreClosed) {
  ServerOptions options;
  // Both limits are far below the 3000 ms allowed by the checks, which leaves room for a slow
  // machine while still telling a timed close from none.
  options.header_timeout = 300ms;
  options.idle_timeout = 400ms;
  TestServer server(test_router(), options);

  // Headers begun and never finished.
  int fd = testing_support::connect_loopback(server.port());
  ASSERT_GE(fd, 0);
  // The blank line that would end the headers is missing, so the server keeps waiting for more.
  const std::string partial = "GET /api/status HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  long ms = closed_after(fd);
  close(fd);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 3000);

  // Connected, nothing sent.
  fd = testing_support::connect_loopback(server.port());
  ms = closed_after(fd);
  close(fd);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 3000);

  // An HTTP/2 connection with no streams gets GOAWAY (frame type 7) when idle, then closes.
  fd = testing_support::connect_loopback(server.port());
  // The client preface followed by an empty SETTINGS frame: length 0, type 4, no flags, stream 0.
  // The explicit size 9 is needed because the literal starts with zero bytes, at which the string
  // would otherwise end.
  const std::string preface =
      std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\x04\0\0\0\0\0", 9);
  ASSERT_EQ(write(fd, preface.data(), preface.size()), static_cast<ssize_t>(preface.size()));
  std::string frames;
  char buf[512];
  // Collects everything until the server closes the connection or the read fails. The frames are
  // examined afterwards.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) frames.append(buf, n);
  close(fd);
  bool goaway = false;
  // Walks the frames by their 9-byte headers: a 24-bit big-endian length, the type in byte 3, then
  // flags and stream. A payload of 8 bytes moves `pos` on by 17. The loop condition keeps a
  // cut-off header at the end from being read.
  for (std::size_t pos = 0; pos + 9 <= frames.size();) {
    // The casts keep bytes of 0x80 and above from turning negative where char is signed.
    const std::size_t len = (static_cast<unsigned char>(frames[pos]) << 16) |
                            (static_cast<unsigned char>(frames[pos + 1]) << 8) |
                            static_cast<unsigned char>(frames[pos + 2]);
    if (frames[pos + 3] == 7) goaway = true;
    pos += 9 + len;
  }
  EXPECT_TRUE(goaway);

  // With a stalled connection open, the drain is not held up.
  fd = testing_support::connect_loopback(server.port());
  // The same unfinished request again, this time to hold a connection open while the server is
  // told to stop.
  ASSERT_EQ(write(fd, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
  EXPECT_TRUE(server.stop(3s));
  close(fd);
}

// One whole HTTP/1.1 answer read from `fd` (its head and a body of Content-Length bytes).
std::string http1_answer(int fd) {
  // Gathers bytes over as many reads as it takes, since head and body may arrive in pieces. If the
  // connection ends or a read fails first, the partial text is returned and the caller's
  // comparison fails.
  std::string got;
  char buf[4096];
  for (;;) {
    const auto head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      const auto at = got.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". The name is matched in this exact spelling, and
      // without it the body counts as empty.
      const std::size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
      // The 4 covers the blank line: with head_end at 100 and a length of 20, the answer is whole
      // at 124 bytes.
      if (got.size() >= head_end + 4 + length) return got;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// Reads HTTP/2 frames from `fd` until `stream` ends; false when the connection ends first.
bool h2_stream_ends(int fd, std::uint32_t stream) {
  // Kept across reads because a frame may be split between two of them. It is local, so frames
  // read beyond the awaited end are lost to a later call; wait for one stream before requesting
  // the next.
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
    for (const auto& f : testing_support::h2_take_frames(pending))
      if (f.stream == stream && (f.flags & testing_support::kH2EndStream)) return true;
  }
}

// True while the server keeps the connection: no end of stream (nor anything else) to read yet.
bool still_open(int fd) {
  // The zero timeout makes this a look without waiting. A closed connection also counts as
  // readable, so a result of 0 means neither data nor an end has arrived. Use it on connections
  // where the server has nothing to say.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// An idle flood: connections that send nothing. The server keeps a few per peer and in all and
// closes every other at once, so it keeps answering everyone else.
TEST(Server, ConnectionsAreCappedPerPeerAndInAll) {
  // Three for one peer and five in all, so each cap can be reached while the other still has room.
  ServerOptions options;
  options.max_connections_per_peer = 3;
  options.max_connections = 5;
  options.header_timeout = 60s;  // nothing here may end by time
  TestServer server(test_router(), options);
  const auto connect = [&](const char* source) {
    // Each 127.0.0.x source address counts as a separate peer, though all of them are this
    // machine.
    const int fd = testing_support::connect_loopback_from(source, server.port());
    EXPECT_GE(fd, 0) << source;
    return fd;
  };
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(connect("127.0.0.2"));
  // One more from the same peer: closed unanswered, at once (the ones before it were accepted
  // first, so they are in).
  int over = connect("127.0.0.2");
  EXPECT_GE(closed_after(over), 0);
  close(over);
  for (int fd : held) EXPECT_TRUE(still_open(fd));
  // Another peer is served, on a connection the test keeps: a client that has just closed may
  // still be counted for a moment, which would leave room for one more below.
  const int served = connect("127.0.0.3");
  ASSERT_TRUE(
      remote_testing::send_all(served, "GET /api/status HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n"));
  std::string head;
  char buf[512];
  // Reads only up to the end of the head; the status line is all that is checked, and the
  // connection stays open and counted.
  for (ssize_t n;
       head.find("\r\n\r\n") == std::string::npos && (n = read(served, buf, sizeof buf)) > 0;)
    head.append(buf, static_cast<std::size_t>(n));
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  held.push_back(served);
  held.push_back(connect("127.0.0.3"));
  const std::string url = server.url("/api/status");
  // Five in all: the next is closed whoever it is from, until one of them goes.
  over = connect("127.0.0.4");
  EXPECT_GE(closed_after(over), 0);
  close(over);
  // curl comes from yet another address and is turned away by the total as well. Just "not 200" is
  // asked, as the way the connection breaks does not matter.
  EXPECT_NE(run_command("curl -s -o /dev/null -w '%{http_code}' " + shell_quote(url)).out, "200");
  close(held.back());
  held.pop_back();
  // The server notices the closed connection a little later, so the request is repeated until the
  // freed place is usable.
  EXPECT_TRUE(testing_support::eventually([&] {
    return run_command("curl -s -o /dev/null -w '%{http_code}' " + shell_quote(url)).out == "200";
  }));
  for (int fd : held) close(fd);
}

// A new connection has the header time, from its accept, to send its first request's header
// (a connection that sends nothing no longer waits out the idle time); one that has made a
// request is a keep-alive connection and waits the idle time for its next one.
TEST(Server, FirstRequestHeaderIsDueSoonAfterAcceptOverBothProtocols) {
  ServerOptions options;
  // The two limits lie far apart on purpose: a close within 3 s can come only from the header
  // time, and a connection that survives the pause below must be running on the idle time.
  options.header_timeout = 300ms;
  options.idle_timeout = 60s;
  TestServer server(test_router(), options);
  using testing_support::h2_frame;
  using testing_support::h2_header_block;
  const std::string h2_opening =
      std::string(testing_support::kH2Preface) + testing_support::h2_settings({});
  // Stalls at different points of the opening, including before the server can tell which protocol
  // is spoken. The last one completes the HTTP/2 preface and settings, which must not count as a
  // request.
  const struct {
    const char* what;
    std::string sent;
  } stalled[] = {
      {"nothing", ""},
      {"part of a request line", "GET /api/st"},
      {"part of the HTTP/2 preface", "PRI * HTTP/2.0\r\n"},
      {"the HTTP/2 preface without a request", h2_opening},
  };
  for (const auto& c : stalled) {
    const int fd = testing_support::connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    const long ms = closed_after(fd);  // reads give up after 5 s
    close(fd);
    // A result of -1 would mean that the server still held the connection when the read gave up.
    EXPECT_GE(ms, 0) << c.what;
    EXPECT_LT(ms, 3000) << c.what;
  }

  // Keep-alive: a second request well after the header time of the first is answered.
  const int h1 = testing_support::connect_loopback(server.port());
  const std::string get = "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n";
  const int h2 = testing_support::connect_loopback(server.port());
  // A whole GET in one HEADERS frame: END_HEADERS says that no header block follows, END_STREAM
  // that there is no body.
  const auto h2_get = [](std::uint32_t stream) {
    return h2_frame(testing_support::kH2Headers,
                    testing_support::kH2EndStream | testing_support::kH2EndHeaders, stream,
                    h2_header_block({{":method", "GET"},
                                     {":scheme", "http"},
                                     {":path", "/api/status"},
                                     {":authority", "x"}}));
  };
  ASSERT_TRUE(send_all(h1, get));
  // The preface and settings go out once, ahead of the first request. Client streams have odd,
  // rising numbers, so the second request uses 3.
  ASSERT_TRUE(send_all(h2, h2_opening + h2_get(1)));
  // Twelve characters cover "HTTP/1.1 200", the version and status without the reason phrase.
  EXPECT_EQ(http1_answer(h1).substr(0, 12), "HTTP/1.1 200");
  EXPECT_TRUE(h2_stream_ends(h2, 1));
  // 600 ms is twice the header time and far below the idle time. A server that still applied the
  // header time after the first answer would have closed both connections by now.
  std::this_thread::sleep_for(options.header_timeout * 2);
  ASSERT_TRUE(send_all(h1, get));
  ASSERT_TRUE(send_all(h2, h2_get(3)));
  EXPECT_EQ(http1_answer(h1).substr(0, 12), "HTTP/1.1 200");
  EXPECT_TRUE(h2_stream_ends(h2, 3));
  close(h1);
  close(h2);
}

// `velmora serve` spawns the server straight on the multi-threaded run time, not on a strand:
// the server keeps its accept loop and its signal watcher on a strand of its own.
TEST(Server, SpawnedWithoutAStrandItServesAndStopsCleanly) {
  common::Runtime runtime(4, 2);
  auto listener = open_listener(runtime.executor(), 0, "test", false);
  ASSERT_TRUE(listener) << listener.error();
  const std::uint16_t port = listener->local_endpoint().port();
  auto [tx, rx] = make_shutdown_channel();
  // The fixture wraps the executor in a strand before it spawns the server; here the bare executor
  // is passed, so the server's coroutine may resume on different threads.
  auto done = boost::asio::co_spawn(runtime.executor(),
                                    serve(std::move(*listener), test_router(), std::move(rx)),
                                    boost::asio::use_future);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/nothing";
  // An unknown path is enough to show that connections are accepted and answered.
  for (Protocol p : kBoth) EXPECT_EQ(request(p, "GET", url).status, 404) << name(p);
  tx.send();
  EXPECT_TRUE(tx.wait_listener_closed(10s));
  // The bounded wait comes first because get() alone would block for as long as the server runs.
  // After it, get() returns at once and rethrows anything the server threw.
  ASSERT_EQ(done.wait_for(15s), std::future_status::ready);
  done.get();
  EXPECT_EQ(request(Protocol::Http1, "GET", url).curl_exit, 7);  // could not connect
}

TEST(Server, DrainIsBoundedWhenAHandlerNeverFinishes) {
  // The handler would take 60 s, far longer than every limit in this test, so the server cannot
  // end by simply waiting for it.
  SlowRoute slow(60s);
  ServerOptions options;
  options.drain_timeout = 300ms;
  TestServer server(slow.router(), options);
  auto in_flight = std::async(std::launch::async, [&] {
    // The client is killed after 10 s, so the final get() cannot hang even if the connection were
    // left open.
    return run_command("curl -s " + shell_quote(server.url("/slow")), 10);
  });
  ASSERT_TRUE(slow.wait_started(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(server.stop(15s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // not the handler's 60 s
  // The client's result is not checked, since its request was cut off. The call only makes sure
  // that its thread is done with `server` before that is destroyed.
  in_flight.get();
}

// Refusals of unreadable input come before the token check and leave no audit entry.
TEST(Server, ReaderRefusalsComeBeforeAuthenticationAndAreNotAudited) {
  // These handlers do their own token check, while the wrappers around them read the body or query
  // first. A request that cannot be read therefore never gets as far as authenticate_scope.
  Router r;
  r.post("/api/file", json_endpoint<SaveFileRequest>([](const HeaderMap& h, SaveFileRequest) {
           if (auto ok = authenticate_scope(h, RemoteScope::Write); !ok)
             return to_response(ok.error());
           return json_response(200, common::json::Value{{"status", "saved"}});
         }));
  r.get("/api/file", query_endpoint<FileQuery>([](const HeaderMap& h, FileQuery) {
          if (auto ok = authenticate_scope(h, RemoteScope::Read); !ok)
            return to_response(ok.error());
          return json_response(200, common::json::Value{{"ok", true}});
        }));
  ServerState state;
  state.token = "secret";
  state.scopes = all_scopes();
  // authenticate_scope is given only the headers and a scope, so the expected token has to be
  // installed beforehand as state shared by the process. stop_remote_server() at the end clears up
  // after this test.
  install_server_state(std::move(state));
  TestServer server(std::move(r));
  TempDir dir;
  const std::string body = (dir.path() / "b.json").string();
  // The object breaks off after the colon, which is a syntax failure and gives 400.
  write_text(body, "{\"path\":");
  // Counted from a marker: earlier tests may have filled the capped list of refusals, so the
  // log's size alone would not grow.
  document_kernel::audit::record_audit_event("test", "reader-refusals-marker", std::nullopt, true,
                                             std::nullopt);
  // Counts the entries listed ahead of the marker, which relies on the newest coming first. If the
  // marker is not found, the result is the size of the whole list, up to 1000.
  const auto audited = [] {
    const auto events = document_kernel::audit::recent_audit_events(1000);
    const auto marker = std::ranges::find_if(
        events, [](const auto& e) { return e.action == "reader-refusals-marker"; });
    return static_cast<std::size_t>(marker - events.begin());
  };
  // One refusal of each kind that needs no handler: broken JSON, a missing query field, an unknown
  // path and a wrong method. None of them sends a token, yet none may answer 401.
  for (Protocol p : kBoth) {
    EXPECT_EQ(post_file(p, server.url("/api/file"), body, kJson).status, 400);
    EXPECT_EQ(request(p, "GET", server.url("/api/file")).status, 400);
    EXPECT_EQ(request(p, "GET", server.url("/api/nothing")).status, 404);
    EXPECT_EQ(request(p, "DELETE", server.url("/api/file")).status, 405);
  }
  EXPECT_EQ(audited(), 0u);
  for (Protocol p : kBoth) {
    // The query is readable now, so the request reaches the handler, and the missing token is what
    // gets it refused.
    auto refused = request(p, "GET", server.url("/api/file?path=/a"));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "Invalid bearer token");
    EXPECT_EQ(refused.header("www-authenticate"), "");
    auto ok =
        request(p, "GET", server.url("/api/file?path=/a"), "-H 'Authorization: Bearer secret'");
    EXPECT_EQ(ok.status, 200);
  }
  // One entry per protocol, from the two requests without a token. The reads with the right token
  // add nothing.
  EXPECT_EQ(audited(), 2u);
  stop_remote_server();
}

}  // namespace
