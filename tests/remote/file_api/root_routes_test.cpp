// Search, context pack and recent files: root choice, boundary, defaults and clamps, answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixture.hpp"
#include "search_index/search_index.hpp"

namespace fileapi_testing {
namespace {

using common::json::Value;

// Fills the workspace with 60 dated documents and checks the search, context pack and recent
// routes over HTTP. The document count exceeds every upper limit tested, so the size of an answer
// shows the limit applied and not a lack of files. Each test starts the server in the mode it
// needs, then compares parsed JSON for values and raw body text where field order matters. The
// search test depends on its order, because scanning the folder changes which source answers later
// queries.
class RootRoutesTest : public FileApiTest {
 protected:
  void SetUp() override {
    // The base version sets ws and writes the common files. It must be called explicitly because
    // this override replaces it.
    FileApiTest::SetUp();
    // 60 documents named topic-NN, oldest first, each with a passage about lanterns.
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 60; ++i) {
      const std::string name =
          "topic-" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".md";
      auto file = base.write("w/many/" + name, "# Topic " + std::to_string(i) +
                                                   "\n\nThe lantern keeper lights lantern " +
                                                   std::to_string(i) + ".\n");
      // topic-00 becomes 100 hours old and topic-59 41 hours old. The one-hour steps make the
      // order unambiguous and keep all topics older than the files the fixture has just written.
      fs::last_write_time(file, now - std::chrono::hours(100 - i));
    }
  }

  std::size_t count(const Reply& r) {
    // EXPECT is used because an ASSERT cannot return from a function that has a result; the body
    // in the message shows what the server said instead.
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().size();
  }
};

TEST_F(RootRoutesTest, SearchDefaultsClampsAndShape) {
  server.start(p(ws));
  // Without a limit 8 records come back; 0 is raised to 1, 100 is lowered to 24, and 3 lies within
  // the range and is kept.
  EXPECT_EQ(count(server.get("/api/search?query=topic")), 8u);
  EXPECT_EQ(count(server.get("/api/search?query=topic&limit=0")), 1u);
  EXPECT_EQ(count(server.get("/api/search?query=topic&limit=100")), 24u);
  EXPECT_EQ(count(server.get("/api/search?query=topic&limit=3")), 3u);

  // %20%09 is a space and a tab. A query that is blank after trimming is answered with an empty
  // list, not an error.
  Reply blank = server.get("/api/search?query=%20%09");
  EXPECT_EQ(blank.status, 200);
  EXPECT_EQ(blank.body, "[]");

  // The query is trimmed and lower-cased; records in field order.
  Reply one = server.get("/api/search?query=%20NOTES");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.content_type, "application/json");
  const std::string head = R"([{"name":"notes.md","path":")" + p(ws / "notes.md") +
                           R"(","is_dir":false,"display_path":)";
  EXPECT_EQ(one.body.substr(0, head.size()), head);
  EXPECT_TRUE(one.body.ends_with(R"(,"source":"filesystem"}])")) << one.body;

  // Once the folder has been scanned, the index answers.
  auto index = search_index::SearchIndex::open_workspace(p(ws));
  // Must stay below the checks above, which expect "filesystem" as the source.
  ASSERT_TRUE(index && index->scan_workspace());
  Value hits = server.get("/api/search?query=guide").json();
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0]["source"], "index");
  EXPECT_EQ(count(server.get("/api/search?query=topic&limit=100")), 24u);

  Reply missing = server.get("/api/search?limit=3");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "Failed to deserialize query string: missing field `query`");
}

TEST_F(RootRoutesTest, RootChoiceAndBoundary) {
  server.start(p(ws));
  // An empty root_dir counts as absent.
  EXPECT_EQ(server.get("/api/search?query=guide&root_dir=").body,
            server.get("/api/search?query=guide").body);
  // A sub-folder is the root of the search: display paths are relative to it.
  Value sub = server.get("/api/search?query=guide&root_dir=" + encode(p(ws / "docs"))).json();
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(sub[0]["path"], p(ws / "docs" / "guide.md"));
  // The path stays absolute while display_path loses the "docs" part, as docs is now the root.
  EXPECT_EQ(sub[0]["display_path"].get<std::string>().find("docs"), std::string::npos);
  // The topics lie in w/many, outside this root, so none is found.
  EXPECT_EQ(count(server.get("/api/search?query=topic&root_dir=" + encode(p(ws / "docs")))), 0u);

  struct Case {
    std::string root;
    int status;
    std::string body;
  };
  // w2 shares the workspace's leading text, so a plain prefix comparison would let it in; link_out
  // is inside by name but leads outside. A missing entry directly under the workspace passes the
  // boundary and fails as a folder with 500, while one whose parent is missing too gets 403.
  const Case cases[] = {
      {"docs", 403, "Access denied: invalid root path"},
      {p(w2), 403, "Access denied: invalid root path"},
      {p(ws / "link_out"), 403, "Access denied: invalid root path"},
      {p(ws / ".." / "outside"), 403, "Access denied: invalid root path"},
      {p(ws / "missing" / "deeper"), 403, "Access denied: invalid root path"},
      {p(ws / "notes.md"), 500, "Directory does not exist or is not a folder"},
      {p(ws / "missing"), 500, "Directory does not exist or is not a folder"},
  };
  // The dummy x gives the recent route a query string, so "&root_dir=" can be appended to all
  // three alike.
  for (const char* route : {"/api/search?query=a", "/api/context-pack?query=a", "/api/recent?x"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(route) + " root " + c.root);
      Reply r = server.get(std::string(route) + "&root_dir=" + encode(c.root));
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST_F(RootRoutesTest, WithoutWorkspace) {
  server.start("");
  for (const char* route : {"/api/search?query=a", "/api/context-pack?query=a"}) {
    SCOPED_TRACE(route);
    Reply none = server.get(route);
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body, "Workspace or root_dir not set");
    Reply given = server.get(std::string(route) + "&root_dir=" + encode(p(ws)));
    EXPECT_EQ(given.status, 403);
    EXPECT_EQ(given.body, "Access denied: invalid root path");
  }
  // Unlike the two routes above, this one gives the same 400 whether or not a root is named.
  for (const std::string& route :
       {std::string("/api/recent"), "/api/recent?root_dir=" + encode(p(ws))}) {
    Reply r = server.get(route);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "No active workspace");
  }
}

TEST_F(RootRoutesTest, AllFilesModeServesHomeAndAnyAbsoluteRoot) {
  const std::string home = std::getenv("HOME");
  std::filesystem::create_directories(fs::path(home) / "notes");
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the server starts.
  std::ofstream(fs::path(home) / "notes" / "homefile.md") << "# Home\n\nlantern at home\n";
  server.start("", true);
  Value found = server.get("/api/search?query=homefile").json();
  // This count and the one for recent files need a HOME with no other matching documents.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["path"], home + "/notes/homefile.md");
  Value recent = server.get("/api/recent").json();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0]["name"], "homefile.md");
  Value pack = server.get("/api/context-pack?query=lantern").json();
  EXPECT_EQ(pack["root_dir"], home);

  // The same folder is refused with 403 when all-files mode is off. Relative roots stay refused in
  // both modes.
  EXPECT_EQ(count(server.get("/api/search?query=secret&root_dir=" + encode(p(w2)))), 1u);
  EXPECT_EQ(server.get("/api/search?query=a&root_dir=w").status, 403);
  EXPECT_EQ(server.get("/api/recent?root_dir=w").body, "Access denied: invalid root path");
}

TEST_F(RootRoutesTest, ContextPackBudgetsLimitsAndShape) {
  server.start(p(ws));
  struct Case {
    std::string params;
    std::uint64_t budget;
  };
  // No value gives 1200, 10 is raised to 64, 20000 is lowered to 8000, and 500 passes unchanged.
  const Case cases[] = {{"", 1200},
                        {"&token_budget=10", 64},
                        {"&token_budget=20000", 8000},
                        {"&token_budget=500", 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    Reply r = server.get("/api/context-pack?query=lantern" + c.params);
    ASSERT_EQ(r.status, 200) << r.body;
    Value pack = r.json();
    EXPECT_EQ(pack["token_budget"], c.budget);
    EXPECT_EQ(pack["query"], "lantern");
    EXPECT_EQ(pack["root_dir"], p(ws));
  }
  // Keys in record order.
  const std::string body = server.get("/api/context-pack?query=lantern").body;
  const std::string head =
      R"({"query":"lantern","root_dir":")" + p(ws) + R"(","token_budget":1200,"chunks":[{"path":)";
  EXPECT_EQ(body.substr(0, head.size()), head);

  // Asks for the largest budget so that the chunk limit, not the token budget, decides the count.
  auto chunks = [&](const std::string& params) {
    return server.get("/api/context-pack?query=lantern&token_budget=8000" + params)
        .json()["chunks"]
        .size();
  };
  EXPECT_EQ(chunks(""), 6u);
  EXPECT_EQ(chunks("&limit=0"), 1u);
  EXPECT_EQ(chunks("&limit=100"), 24u);

  // The root is passed as chosen, not in canonical form.
  const std::string spelled = p(ws / "docs" / "..");
  EXPECT_EQ(
      server.get("/api/context-pack?query=guide&root_dir=" + encode(spelled)).json()["root_dir"],
      spelled);

  // A negative number fails to parse, so it is rejected instead of being raised to 64 as 10 is.
  Reply bad = server.get("/api/context-pack?query=a&token_budget=-1");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Failed to deserialize query string: invalid digit found in string");
}

TEST_F(RootRoutesTest, RecentDefaultsClampsOrderAndShape) {
  server.start(p(ws));
  Value recent = server.get("/api/recent").json();
  ASSERT_EQ(recent.size(), 12u);
  // The fixture's own files are the newest; the topics follow newest first.
  std::vector<std::string> topics;
  for (auto& e : recent)
    if (e["name"].get<std::string>().starts_with("topic-")) topics.push_back(e["name"]);
  // Guards the two index reads below; the other places among the 12 go to newer fixture files.
  ASSERT_GE(topics.size(), 2u);
  EXPECT_EQ(topics[0], "topic-59.md");
  EXPECT_EQ(topics[1], "topic-58.md");
  EXPECT_EQ(count(server.get("/api/recent?limit=0")), 1u);
  EXPECT_EQ(count(server.get("/api/recent?limit=1000")), 48u);

  Reply one = server.get("/api/recent?limit=1&root_dir=" + encode(p(ws / "docs" / "deep")));
  const std::string head = R"([{"name":"x.md","path":")" + p(ws / "docs" / "deep" / "x.md") +
                           R"(","is_dir":false,"modified":)";
  EXPECT_EQ(one.body.substr(0, head.size()), head);
  // x.md holds "x" and a newline, hence size 2. The modified time between the two checked parts
  // varies by run and is left unchecked.
  EXPECT_NE(one.body.find(R"(,"size":2}])"), std::string::npos) << one.body;
}

}  // namespace
}  // namespace fileapi_testing
