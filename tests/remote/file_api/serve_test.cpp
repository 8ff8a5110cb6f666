// The file API through `velmora serve`: the gateway has no window, so saves answer without an
// event, and neither the token nor an API key nor a query string reaches its output.
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "fixture.hpp"
#include "support/build_paths.hpp"

namespace fileapi_testing {
namespace {

using namespace std::chrono_literals;
using common::json::Value;
using common::process::Child;
using common::process::Clock;
using testing_support::read_all;

// Runs the real program as a child process, sends it requests that carry a token and an API key,
// then stops it and searches its output for them. The port comes from the child once it listens,
// and the pipes are drained only after it has been stopped. Draining is bounded in time, so a pipe
// that stays open cannot hang the test.
std::string drain(common::UniqueFd& fd) {
  std::string out;
  char buf[4096];
  const auto deadline = Clock::now() + 2s;
  while (fd && Clock::now() < deadline) {
    pollfd p{fd.get(), POLLIN, 0};
    // Ends after 200 ms of silence or on a poll error; a closed pipe also wakes poll, and the read
    // then returns 0.
    if (::poll(&p, 1, 200) <= 0) break;
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

TEST_F(FileApiTest, ThroughServeSavesAnswerAndNothingSecretIsPrinted) {
  const std::string token = "serve-token-5150";
  const std::string key = "sk-serve-secret-9001";
  common::process::Command cmd;
  cmd.program = testing_support::velmora_binary();
  // Port 0 lets the system pick a free port, which await_listening reports below.
  cmd.args = {"serve", "--workspace", p(ws), "--port", "0", "--token", token};
  cmd.stdin_mode = common::process::Stdio::Null;
  cmd.stdout_mode = common::process::Stdio::Pipe;
  cmd.stderr_mode = common::process::Stdio::Pipe;
  cmd.own_process_group = true;
  auto child = Child::spawn(cmd);
  ASSERT_TRUE(child) << child.error();
  const auto listening = testing_support::await_listening(*child);
  ASSERT_TRUE(listening) << "serve did not start listening";
  const std::uint16_t port = *listening;
  Reply status = curl_request(port, "GET", "/api/status", std::nullopt, token);
  EXPECT_EQ(status.body,
            R"({"allow_all_files":false,"status":"ok","workspace":")" + p(ws) + R"("})");

  Reply saved =
      curl_request(port, "POST", "/api/file",
                   common::json::compact(Value{{"path", p(ws / "s.md")}, {"content", "S"}}), token);
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, R"({"status":"saved"})");
  EXPECT_EQ(read_all(ws / "s.md"), "S");

  // The key travels in the query string here and in the body of the next request, so printing
  // either would expose it.
  Reply view = curl_request(
      port, "GET",
      "/api/file/bilingual?path=" + encode(p(ws / "notes.md")) + "&engine=&api_key=" + key,
      std::nullopt, token);
  // EXPECT lets the test go on to the shutdown below; the next request then sends empty content
  // instead of parsing a failed answer.
  EXPECT_EQ(view.status, 200) << view.body;
  Reply back =
      curl_request(port, "POST", "/api/file/bilingual",
                   common::json::compact(
                       Value{{"path", p(ws / "notes.md")},
                             {"content", view.status == 200 ? view.json()["content"] : Value("")},
                             {"engine", ""},
                             {"api_key", key}}),
                   token);
  EXPECT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.body, R"({"status":"saved"})");

  (void)child->kill(SIGTERM);
  (void)child->wait_until(Clock::now() + 10s);
  // Forces the end if SIGTERM did not finish the child within 10 seconds.
  if (!child->reaped()) child->kill_and_reap();
  const std::string out = drain(child->stdout_pipe());
  const std::string err = drain(child->stderr_pipe());
  // Shows that the save's log line was really captured, so the searches of stdout below do not
  // pass merely because it is empty.
  EXPECT_NE(out.find("[Velmora Debug] write_bilingual_file path: " + p(ws / "notes.md")),
            std::string::npos)
      << out;
  // The parameter names are searched for too, which catches a printed query string even if its
  // values were masked.
  for (const std::string& secret : {key, token, std::string("api_key"), std::string("engine=")}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in\n" << out;
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << " in\n" << err;
  }
}

}  // namespace
}  // namespace fileapi_testing
