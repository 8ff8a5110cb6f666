// The document API on a server run inside the test process, where the stored state can hold
// other scopes than the gateway's all-scope token: the 403 refusals, a stopped server, and the
// reading routes' kernel work kept off the server's task thread.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>

#include "common/runtime.hpp"
#include "document_kernel/audit.hpp"
#include "gateway_harness.hpp"
#include "remote/http_server.hpp"
#include "remote/routes.hpp"
#include "remote/state.hpp"
#include "search_index/search_index.hpp"
#include "support/temp_dir.hpp"

namespace {

using gateway_testing::curl_request;
using gateway_testing::Protocol;
using gateway_testing::Reply;
using remote::RemoteScope;
using testing_support::TempDir;

using testing_support::eventually;

constexpr std::size_t kBlockingThreads = 2;

// Holds every thread of a blocking pool in a job of its own until opened (at the latest when
// dropped), so work handed to the pool waits.
class PoolGate {
 public:
  PoolGate(boost::asio::thread_pool& pool, std::size_t threads) : threads_(threads) {
    for (std::size_t i = 0; i < threads; ++i)
      boost::asio::post(pool, [held = held_, gate = gate_] {
        ++*held;
        gate.wait();
      });
  }
  ~PoolGate() { open(); }
  bool all_held() {
    return eventually([&] { return held_->load() == threads_; });
  }
  void open() {
    if (!opened_) opened_ = true, open_.set_value();
  }

 private:
  std::size_t threads_;
  std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  bool opened_ = false;
};

class InProcessServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("ws/notes/a.md", "# Alpha\n\nquokka\n");
    ws_ = (dir_ / "ws").string();
  }
  void TearDown() override {
    if (shutdown_tx_) shutdown_tx_->send();
    runtime_.reset();
    std::lock_guard lock(remote::server_state().mutex);
    remote::server_state().state.reset();
  }

  // Serves on a loopback port the system chooses, with `task_threads` task workers.
  void start(std::size_t task_threads = 2) {
    runtime_ = std::make_unique<common::Runtime>(task_threads, kBlockingThreads);
    auto [tx, rx] = remote::make_shutdown_channel();
    auto listener = remote::open_listener(runtime_->executor(),
                                          boost::asio::ip::address_v4::loopback(), 0, ws_);
    ASSERT_TRUE(listener.has_value());
    port_ = listener->local_endpoint().port();
    remote::spawn_server(runtime_->executor(), std::move(*listener),
                         remote::remote_router(*runtime_), std::move(rx));
    shutdown_tx_.emplace(std::move(tx));
  }

  void store(std::set<RemoteScope> scopes) {
    remote::ServerState state;
    state.token = "tok";
    state.workspace = ws_;
    state.scopes = std::move(scopes);
    state.port = port_;
    remote::install_server_state(std::move(state));
  }

  Reply call(Protocol p, const std::string& method, const std::string& target,
             const std::optional<std::string>& body = std::nullopt) {
    return curl_request(port_, p, method, target, std::string("tok"), body);
  }

  TempDir dir_;
  std::string ws_;
  std::uint16_t port_ = 0;
  std::unique_ptr<common::Runtime> runtime_;
  std::optional<remote::ShutdownSender> shutdown_tx_;
};

struct Route {
  std::string method, target;
  std::optional<std::string> body;
  RemoteScope scope;
};

const Route kRoutes[] = {
    {"GET", "/api/v1/status", std::nullopt, RemoteScope::Read},
    {"GET", "/api/v1/tree", std::nullopt, RemoteScope::Read},
    {"GET", "/api/v1/docs?path=notes/a.md", std::nullopt, RemoteScope::Read},
    {"GET", "/api/v1/docs/notes/a.md", std::nullopt, RemoteScope::Read},
    {"GET", "/api/v1/search?q=quokka", std::nullopt, RemoteScope::Read},
    {"POST", "/api/v1/context-pack", R"({"query":"quokka"})", RemoteScope::Read},
    {"GET", "/api/v1/recent", std::nullopt, RemoteScope::Read},
    {"POST", "/api/v1/docs", R"({"operation":"update","path":"notes/a.md","content":"x"})",
     RemoteScope::Write},
    {"POST", "/api/v1/patches", R"({"operation":"update","path":"notes/a.md","content":"x"})",
     RemoteScope::Write},
    {"POST", "/api/v1/approve", R"({"patch_id":"none","approve":false})", RemoteScope::Admin},
    {"GET", "/api/v1/audit", std::nullopt, RemoteScope::Admin},
};

std::size_t refusal_entries() {
  std::size_t n = 0;
  for (const auto& e : document_kernel::audit::recent_audit_events(1000))
    if (e.action.starts_with("auth:")) ++n;
  return n;
}

// Whether a token holding `held` passes a route that needs `needed`.
bool passes(const std::set<RemoteScope>& held, RemoteScope needed) {
  return held.contains(needed) || held.contains(RemoteScope::Admin);
}

TEST_F(InProcessServer, ScopeDeniedIs403AndAudited) {
  start();
  const std::set<RemoteScope> grants[] = {
      {RemoteScope::Read}, {RemoteScope::Write}, {RemoteScope::Delete}, {RemoteScope::Admin}, {}};
  for (const auto& held : grants) {
    store(held);
    for (Protocol p : {Protocol::Http1, Protocol::Http2}) {
      for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.target + " with " + std::to_string(held.size()) + " scope(s)");
        const std::size_t refusals = refusal_entries();
        const Reply r = call(p, route.method, route.target, route.body);
        if (passes(held, route.scope)) {
          EXPECT_NE(r.status, 401);
          EXPECT_NE(r.status, 403);
          EXPECT_EQ(refusal_entries(), refusals);
          continue;
        }
        const auto newest = document_kernel::audit::recent_audit_events(1);
        ASSERT_FALSE(newest.empty());
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
        EXPECT_EQ(r.body, "Token scope denied");
        EXPECT_EQ(newest[0].actor, "remote");
        EXPECT_EQ(newest[0].action, std::string("auth:") + remote::scope_name(route.scope));
        EXPECT_FALSE(newest[0].path.has_value());
        EXPECT_FALSE(newest[0].granted);
        EXPECT_EQ(newest[0].detail, "scope denied");
      }
    }
  }
}

TEST_F(InProcessServer, NoStoredStateIs401WithoutAuditEntry) {
  start();
  // Never stored: every route is refused before anything else, and nothing is recorded.
  const auto before = document_kernel::audit::recent_audit_events(1000).size();
  for (const Route& route : kRoutes) {
    const Reply r = call(Protocol::Http1, route.method, route.target, route.body);
    EXPECT_EQ(r.status, 401) << route.target;
    EXPECT_EQ(r.body, "Server not running") << route.target;
  }
  EXPECT_EQ(document_kernel::audit::recent_audit_events(1000).size(), before);
}

TEST_F(InProcessServer, ReadingRoutesKeepTheTaskThreadFree) {
  // One task thread serves every connection; every blocking-pool thread is held at a gate.
  start(1);
  store(remote::all_scopes());
  PoolGate gate(runtime_->blocking_pool(), kBlockingThreads);
  ASSERT_TRUE(gate.all_held());

  // A search, sent by hand so the test can tell when the server has taken it.
  const int fd = testing_support::connect_loopback(port_, std::chrono::seconds(20));
  ASSERT_GE(fd, 0);
  const std::string search =
      "GET /api/v1/search?q=quokka HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer tok\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(fd, search.data(), search.size()), static_cast<ssize_t>(search.size()));
  EXPECT_TRUE(eventually([&] { return testing_support::peer_has_read(fd); }));

  // The task thread answers while the search's kernel work waits for the pool: none of it has
  // run (its index database does not exist) and the search has no answer yet. Run on the task
  // thread, the search would have been answered first.
  const Reply audit = call(Protocol::Http1, "GET", "/api/v1/audit?limit=1");
  EXPECT_EQ(audit.status, 200);
  const auto database = search_index::SearchIndex::database_path(ws_);
  ASSERT_TRUE(database.has_value());
  EXPECT_FALSE(std::filesystem::exists(*database));
  pollfd answered{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&answered, 1, 0), 0) << "the search was answered before the audit";

  gate.open();
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, n);
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_NE(answer.find("a.md"), std::string::npos) << answer;
}

}  // namespace
