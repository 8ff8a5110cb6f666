// The document API on a server run inside the test process, where the stored state can hold
// other scopes than the gateway's all-scope token: the 403 refusals, a stopped server, and the
// reading routes' kernel work kept off the server's task thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>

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

  // Serves on a free loopback port with `task_threads` task workers.
  void start(std::size_t task_threads = 2) {
    runtime_ = std::make_unique<common::Runtime>(task_threads, 2);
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
  // A workspace whose first scan takes a while; one task thread serves every connection.
  for (int i = 0; i < 3000; ++i)
    dir_.write("ws/bulk/d" + std::to_string(i % 30) + "/n" + std::to_string(i) + ".md",
               "# Note " + std::to_string(i) + "\n\n" + std::string(2000, 'a') + " quokka\n");
  start(1);
  store(remote::all_scopes());

  using Clock = std::chrono::steady_clock;
  Clock::time_point search_done;
  Reply search;
  std::thread searcher([&] {
    search = call(Protocol::Http1, "GET", "/api/v1/search?q=quokka");
    search_done = Clock::now();
  });
  // The search's kernel work has begun once its index database exists; its first scan follows.
  const auto database = search_index::SearchIndex::database_path(ws_);
  ASSERT_TRUE(database.has_value());
  for (int i = 0; i < 1000 && !std::filesystem::exists(*database); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const Reply audit = call(Protocol::Http1, "GET", "/api/v1/audit?limit=1");
  const auto audit_done = Clock::now();
  searcher.join();

  EXPECT_EQ(search.status, 200) << search.body;
  EXPECT_EQ(audit.status, 200);
  // The scan runs on the blocking pool, so the task thread answered the audit request while
  // the search was still scanning (with the scan on the task thread the two answers leave
  // together).
  EXPECT_LT(audit_done + std::chrono::milliseconds(30), search_done)
      << std::chrono::duration_cast<std::chrono::milliseconds>(search_done - audit_done).count()
      << " ms between the answers";
}

}  // namespace
