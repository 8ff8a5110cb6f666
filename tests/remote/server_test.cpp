#include <gtest/gtest.h>

#include "remote/request_records.hpp"
#include "remote/router.hpp"
#include "server_fixture.hpp"

namespace {

using namespace remote;
using remote_testing::run_command;
using remote_testing::TestServer;

Router smoke_router() {
  Router r;
  r.get("/api/status", plain_endpoint([](const HeaderMap&) {
          return json_response(200, common::json::Value{{"status", "ok"}});
        }));
  r.post("/api/file", json_endpoint<SaveFileRequest>([](const HeaderMap&, SaveFileRequest req) {
           return json_response(200, common::json::Value{{"path", req.path}});
         }));
  return r;
}

TEST(Smoke, Curl) {
  TestServer server(smoke_router());
  auto out = run_command("curl -s -i " + server.url("/api/status"));
  std::printf("%s\n", out.out.c_str());
  out = run_command("curl -s -i --http2-prior-knowledge " + server.url("/api/status"));
  std::printf("%s\n", out.out.c_str());
  out = run_command("curl -s -i --http2-prior-knowledge -X PUT " + server.url("/api/status"));
  std::printf("%s\n", out.out.c_str());
  out = run_command("curl -s -i -I " + server.url("/api/status"));
  std::printf("%s\n", out.out.c_str());
  out = run_command("curl -s -i -H 'content-type: application/json' -d '{\"path\":\"a\",\"content\":\"b\"}' " + server.url("/api/file") + " " + server.url("/api/file"));
  std::printf("%s\n", out.out.c_str());
  EXPECT_TRUE(server.stop());
}

}  // namespace
