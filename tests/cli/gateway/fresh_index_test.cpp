// The gateway's document API answers from the files as they are when a request arrives: a
// document added, changed (also within the same second at the same size), renamed or deleted
// between two requests shows in the second answer, for searches and context packs alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "gateway_harness.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_edits.hpp"

namespace {

using common::json::Value;
using gateway_testing::Gateway;
using gateway_testing::Protocol;

TEST(GatewayFreshness, EachRequestSeesTheChangesBeforeIt) {
  const std::string token = "fresh-index-token";
  testing_support::TempDir dir;
  testing_support::write_base(dir, "ws");
  const std::filesystem::path root = dir / "ws";
  auto gateway = Gateway::start({"--workspace", root.string(), "--token", token});
  ASSERT_TRUE(gateway.has_value());
  auto search = [&](const std::string& query) {
    std::vector<std::string> paths;
    const auto reply = gateway->request(Protocol::Http1, "GET", "/api/v1/search?q=" + query, token);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const Value hits = Value::parse(reply.body, nullptr, false);
    if (!hits.is_array()) return paths;
    for (const Value& hit : hits)
      if (hit["score_reason"] != "path match") paths.push_back(hit["path"].get<std::string>());
    return paths;
  };
  EXPECT_EQ(search("steady"), std::vector<std::string>{"base.md"});
  for (const auto& step : testing_support::workspace_edits()) {
    step.edit(root);
    EXPECT_EQ(search(step.query), step.paths) << step.what;
    const auto pack = gateway->request(Protocol::Http2, "POST", "/api/v1/context-pack", token,
                                       Value::object({{"query", step.query}}).dump());
    EXPECT_EQ(pack.status, 200) << pack.body;
    EXPECT_EQ(Value::parse(pack.body, nullptr, false)["items"].size(), step.paths.size())
        << step.what << pack.body;
  }
  gateway->stop();
  // Scans print nothing: the server's start line is all.
  EXPECT_TRUE(gateway->out().starts_with("[Velmora Remote] Starting server on "));
  EXPECT_EQ(std::count(gateway->out().begin(), gateway->out().end(), '\n'), 1) << gateway->out();
}

}  // namespace
