// In workspace mode the file API keeps to the sandbox: no route reads or writes through a name
// the sandbox excludes, and no walk follows a link out of the workspace. All-files mode serves
// the whole machine as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fixture.hpp"

namespace fileapi_testing {
namespace {

using common::json::Value;
using testing_support::read_all;

constexpr const char* kExcluded = "Access denied: excluded path";

class ExcludedRoutesTest : public FileApiTest {
 protected:
  void SetUp() override {
    FileApiTest::SetUp();
    base.write("w/.git/config", "[core]\n");
    base.write("w/node_modules/pkg/readme.md", "# pkg\n");
    base.write("w/build/out.md", "# out\n");
    base.write("w/id_rsa/inside.md", "# key\n");
  }

  struct Route {
    const char* method;
    std::string target;
    std::optional<Value> body;
  };

  Reply call(const Route& r) {
    return server.send(r.method, r.target,
                       r.body ? std::optional(common::json::compact(*r.body)) : std::nullopt,
                       kToken);
  }
};

TEST_F(ExcludedRoutesTest, EveryRouteRefusesExcludedNamesInWorkspaceMode) {
  server.start(p(ws));
  const std::string w = p(ws);
  const Route routes[] = {
      {"GET", "/api/file?path=" + encode(w + "/.git/config"), std::nullopt},
      {"GET", "/api/file?path=" + encode(w + "/node_modules/pkg/readme.md"), std::nullopt},
      {"GET", "/api/file?path=" + encode(w + "/docs/../build/out.md"), std::nullopt},
      {"GET", "/api/file?path=" + encode(w + "/id_rsa/inside.md"), std::nullopt},
      {"GET", "/api/file/bilingual?engine=&path=" + encode(w + "/node_modules/pkg/readme.md"),
       std::nullopt},
      {"GET", "/api/tree?path=" + encode(w + "/node_modules"), std::nullopt},
      {"GET", "/api/recent?root_dir=" + encode(w + "/node_modules"), std::nullopt},
      {"GET", "/api/search?query=pkg&root_dir=" + encode(w + "/node_modules"), std::nullopt},
      {"POST", "/api/file",
       Value{{"path", w + "/.git/config"}, {"content", "[core]\nfsmonitor = x\n"}}},
      {"POST", "/api/file/bilingual",
       Value{{"path", w + "/.git/config"}, {"content", "x"}, {"engine", ""}}},
      {"POST", "/api/create", Value{{"parent_dir", w}, {"name", ".envrc"}, {"is_dir", false}}},
      {"POST", "/api/create",
       Value{{"parent_dir", w + "/.git"}, {"name", "hooks"}, {"is_dir", true}}},
      {"POST", "/api/rename",
       Value{{"old_path", w + "/notes.md"}, {"new_path", w + "/.git/notes.md"}}},
      {"POST", "/api/rename",
       Value{{"old_path", w + "/.git/config"}, {"new_path", w + "/config.md"}}},
      {"POST", "/api/delete", Value{{"path", w + "/.git/config"}}},
  };
  for (const Route& r : routes) {
    const Reply reply = call(r);
    EXPECT_EQ(reply.status, 403) << r.method << " " << r.target << " " << reply.body;
    EXPECT_EQ(reply.body, kExcluded) << r.method << " " << r.target;
  }
  EXPECT_EQ(read_all(ws / ".git" / "config"), "[core]\n");
  EXPECT_FALSE(fs::exists(ws / ".envrc"));
  EXPECT_FALSE(fs::exists(ws / ".git" / "hooks"));
  EXPECT_TRUE(fs::exists(ws / "notes.md"));

  // A link whose target passes through an excluded name is judged by its target.
  fs::create_symlink(ws / ".git" / "config", ws / "config-link.md");
  EXPECT_EQ(server.get("/api/file?path=" + encode(w + "/config-link.md")).body, kExcluded);
  // Ordinary names are served as before.
  EXPECT_EQ(server.get("/api/file?path=" + encode(w + "/notes.md")).status, 200);

  // All-files mode opens the whole machine, these names included.
  server.start(w, true);
  EXPECT_EQ(server.get("/api/file?path=" + encode(w + "/.git/config")).status, 200);
  EXPECT_EQ(
      call({"POST", "/api/create", Value{{"parent_dir", w}, {"name", ".envrc"}, {"is_dir", false}}})
          .status,
      200);
}

TEST_F(ExcludedRoutesTest, WalksSkipLinksLeadingOutOfTheWorkspace) {
  // W/leak/out leads to an outside folder; W/leak/in to a folder inside.
  base.write("outside/private.md", "outside\n");
  fs::create_directories(ws / "leak");
  fs::create_directory_symlink(outside, ws / "leak" / "out");
  fs::create_symlink(outside / "private.md", ws / "leak" / "one.md");
  fs::create_directory_symlink(ws / "docs", ws / "leak" / "in");
  server.start(p(ws));
  const std::string leak = encode(p(ws / "leak"));
  for (const std::string& target :
       {"/api/recent?limit=48&root_dir=" + leak, std::string("/api/recent?limit=48"),
        "/api/search?query=.md&limit=24&root_dir=" + leak,
        std::string("/api/search?query=o&limit=24")}) {
    const Reply r = server.get(target);
    ASSERT_EQ(r.status, 200) << target << " " << r.body;
    EXPECT_EQ(r.body.find(p(outside)), std::string::npos) << target << " " << r.body;
    EXPECT_EQ(r.body.find("link_out"), std::string::npos) << target << " " << r.body;
    EXPECT_EQ(r.body.find("private"), std::string::npos) << target << " " << r.body;
    EXPECT_EQ(r.body.find("leak/one.md"), std::string::npos) << target << " " << r.body;
  }
  // Links that stay inside are still followed.
  EXPECT_NE(server.get("/api/recent?limit=48&root_dir=" + leak).body.find("leak/in/guide.md"),
            std::string::npos);

  // All-files mode follows every link, as the desktop walks do.
  server.start(p(ws), true);
  EXPECT_NE(server.get("/api/recent?limit=48&root_dir=" + leak).body.find("leak/out/private.md"),
            std::string::npos);
}

}  // namespace
}  // namespace fileapi_testing
