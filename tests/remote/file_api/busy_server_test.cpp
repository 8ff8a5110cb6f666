// Requests that keep the server busy (slow translations, bodies at the size limit from clients
// without a token) must not hold up the others: a status request is answered at once meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "remote/request_records.hpp"
#include "support/eventually.hpp"
#include "support/fake_ollama.hpp"
#include "support/loopback.hpp"

namespace fileapi_testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::eventually;
using testing_support::FakeOllama;
using testing_support::kJapaneseAnswer;

struct Timed {
  Reply reply;
  Clock::duration took;
};

Timed timed_status(Server& server) {
  const auto started = Clock::now();
  Reply reply = server.get("/api/status");
  return {std::move(reply), Clock::now() - started};
}

TEST_F(FileApiTest, SlowTranslationsLeaveOtherRequestsServed) {
  // Each engine answer takes 3 s; twelve readers wait on them together.
  FakeOllama ollama(3000ms);
  if (!ollama.listening()) GTEST_SKIP() << "port 11434 is taken on this machine";
  constexpr std::size_t kReaders = 12;
  for (std::size_t i = 0; i < kReaders; ++i)
    base.write("w/slow" + std::to_string(i) + ".md", "Slow lantern " + std::to_string(i) + ".\n");
  server.start(p(ws));

  std::vector<std::thread> threads;
  std::vector<Reply> replies(kReaders);
  for (std::size_t i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      replies[i] = server.get("/api/file/bilingual?engine=ollama&path=" +
                              encode(p(ws / ("slow" + std::to_string(i) + ".md"))));
    });
  }
  const bool waiting = eventually([&] { return ollama.requests().size() >= 2; }, 20s);
  const Timed status = timed_status(server);
  for (auto& t : threads) t.join();

  ASSERT_TRUE(waiting) << "the engine was never asked";
  EXPECT_EQ(status.reply.status, 200) << status.reply.body;
  EXPECT_LT(status.took, 1500ms) << "status waited behind the translations";
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find(kJapaneseAnswer), std::string::npos) << r.body;
  }
}

TEST_F(FileApiTest, BodiesAtTheLimitWithABadLastByteAreRefusedQuickly) {
  server.start(p(ws));
  // A string filling the body limit whose last byte is not UTF-8, sent without a token.
  const std::string head = R"({"content":"x","path":")";
  const std::string body =
      head + std::string(remote::kBodyLimit - head.size() - 3, 'a') + "\xFF\"}";
  ASSERT_EQ(body.size(), remote::kBodyLimit);
  const std::string refusal =
      "Failed to parse the request body as JSON: path: invalid unicode code point at line 1 "
      "column " +
      std::to_string(body.size() - 2);

  std::vector<std::thread> threads;
  std::vector<Reply> replies(10);
  std::atomic<std::size_t> answered{0};
  for (std::size_t i = 0; i < replies.size(); ++i)
    threads.emplace_back([&, i] {
      replies[i] = server.send("POST", "/api/file", body, std::nullopt);
      ++answered;
    });
  // Bodies are on their way once a client is connected (unless all are answered already).
  EXPECT_TRUE(eventually(
      [&] {
        return testing_support::open_connections(server.port()) > 0 ||
               answered.load() == replies.size();
      },
      20s));
  const Timed status = timed_status(server);
  for (auto& t : threads) t.join();

  EXPECT_EQ(status.reply.status, 200) << status.reply.body;
  EXPECT_LT(status.took, 5s) << "status waited behind the malformed bodies";
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, refusal);
  }
}

}  // namespace
}  // namespace fileapi_testing
