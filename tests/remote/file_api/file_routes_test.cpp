// Status, tree and file routes: answers and shapes, the boundary, the refusals and the mended
// faults (special files, atomic saves, the protected folders).
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "document_kernel/audit.hpp"
#include "fixture.hpp"
#include "remote/routes.hpp"

namespace fileapi_testing {
namespace {

using common::json::Value;
using testing_support::read_all;

// The table is checked on its own, with no server started. The first ten rows are compared by
// index, so a route inserted among them shifts the later ones and fails here; a route added
// further down still changes the total.
TEST(FileApiRoutes, TheTableBeginsWithTheFileApiInOrder) {
  // Declared before the router built from it, so it is destroyed after the router.
  common::Runtime runtime(1, 1);
  const remote::Router router = remote::remote_router(runtime);
  struct Row {
    const char* path;
    bool get, post;
  };
  const Row rows[] = {
      {"/api/status", true, false},       {"/api/tree", true, false},
      {"/api/file", true, true},          {"/api/file/bilingual", true, true},
      {"/api/create", false, true},       {"/api/rename", false, true},
      {"/api/delete", false, true},       {"/api/search", true, false},
      {"/api/context-pack", true, false}, {"/api/recent", true, false},
  };
  const auto& routes = router.routes();
  // An ASSERT, because the first loop reads routes[0] to routes[9] without a bounds check and a
  // shorter table would be read past its end.
  ASSERT_EQ(routes.size(), 20u);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].path);
    EXPECT_EQ(routes[i].path, rows[i].path);
    EXPECT_EQ(routes[i].get.has_value(), rows[i].get);
    EXPECT_EQ(routes[i].post.has_value(), rows[i].post);
  }
  // The ten rows left, 10 to 19, are held to their prefix alone; their order and methods are not
  // pinned here.
  for (std::size_t i = std::size(rows); i < routes.size(); ++i)
    EXPECT_TRUE(routes[i].path.starts_with("/api/v1/")) << routes[i].path;
}

// The whole body is compared as text: a parsed value would not show a change in key order or
// spacing. An empty workspace is a valid state and is reported as an empty string, not as null or
// an error.
TEST_F(FileApiTest, StatusEchoesTheStateInKeyOrder) {
  server.start("");
  Reply r = server.get("/api/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, R"({"allow_all_files":false,"status":"ok","workspace":""})");

  // The workspace text is shown as stored, not made canonical.
  server.start(p(ws) + "/", true);
  EXPECT_EQ(server.get("/api/status").body,
            R"({"allow_all_files":true,"status":"ok","workspace":")" + p(ws) + R"(/"})");
}

// The token check has to come before any look at the path. The paths used here, such as /x, lie
// outside the workspace, so a route that judged the path first would answer 403 where 401 is
// expected.
TEST_F(FileApiTest, EveryRouteChecksTokenAndScopeFirst) {
  struct Case {
    const char* method;
    const char* target;
    const char* scope;
  };
  // The fields of the save, create, rename and delete requests are put together in one body, so
  // the loop needs no body of its own for each route.
  const std::string body =
      R"({"path":"/x","content":"","parent_dir":"/x","name":"y","is_dir":false,"old_path":"/x","new_path":"/y"})";
  // The scope column is what the route must ask for, not what the caller has. Delete has a scope
  // of its own, apart from the write scope that covers save, create and rename.
  const Case cases[] = {
      {"GET", "/api/status", "read"},
      {"GET", "/api/tree", "read"},
      {"GET", "/api/file?path=/x", "read"},
      {"POST", "/api/file", "write"},
      {"GET", "/api/file/bilingual?path=/x", "read"},
      {"POST", "/api/file/bilingual", "write"},
      {"POST", "/api/create", "write"},
      {"POST", "/api/rename", "write"},
      {"POST", "/api/delete", "delete"},
      {"GET", "/api/search?query=a", "read"},
      {"GET", "/api/context-pack?query=a", "read"},
      {"GET", "/api/recent", "read"},
  };
  server.start(p(ws));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const std::optional<std::string> b =
        std::string(c.method) == "POST" ? std::optional(body) : std::nullopt;
    // The right token is sent to a stopped server, so the refusal can come only from the stopped
    // state. The reply is still an HTTP answer: stopping ends the service, not the ability to get
    // a 401 from it.
    server.stop();
    Reply r = server.send(c.method, c.target, b, kToken);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "Server not running");
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");

    // Started again, since a stopped server refuses before the token is compared and the wrong
    // token would never be looked at.
    server.start(p(ws));
    r = server.send(c.method, c.target, b, "wrong");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, "Invalid bearer token");
    // The reply does not say which scope was asked for; the audit event does, for example
    // "auth:delete" for /api/delete. It is read right after the request, before the next case can
    // add an event of its own.
    auto audit = document_kernel::audit::recent_audit_events(1);
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].action, std::string("auth:") + c.scope);
  }
}

// The root is treated as the top of the tree even though it has a parent folder on disk. Reporting
// that parent would give clients a link which the boundary then refuses.
TEST_F(FileApiTest, TreeListsTheWorkspaceWithoutAWayOut) {
  server.start(p(ws));
  Reply r = server.get("/api/tree");
  ASSERT_EQ(r.status, 200) << r.body;
  // Record field order, folders first, no dot names; the root has no parent link.
  const std::string prefix =
      R"({"current_path":")" + p(ws) + R"(","current_name":"w","entries":[{"name":"docs",)";
  // Compared as raw text because the order of the fields is lost to the checks on the parsed value
  // below.
  EXPECT_EQ(r.body.substr(0, prefix.size()), prefix);
  Value tree = r.json();
  EXPECT_EQ(tree["has_parent"], false);
  EXPECT_TRUE(tree["parent_path"].is_null());
  std::vector<std::string> names;
  for (auto& e : tree["entries"]) names.push_back(e["name"]);
  // Folders come before files, by name within each group. A link to a folder counts as a folder,
  // and link_out is listed although opening it is refused in the next test.
  EXPECT_EQ(names, (std::vector<std::string>{"docs", "link_in", "link_out", "bad.md", "notes.md"}));

  // The workspace named explicitly is still the root.
  EXPECT_EQ(server.get("/api/tree?path=" + encode(p(ws))).json()["has_parent"], false);

  Value sub = server.get("/api/tree?path=" + encode(p(ws / "docs"))).json();
  EXPECT_EQ(sub["has_parent"], true);
  EXPECT_EQ(sub["parent_path"], p(ws));

  // Through the inner link the parent is the link's own folder, which is inside.
  Value linked = server.get("/api/tree?path=" + encode(p(ws / "link_in"))).json();
  // The link's own name is kept; a path resolved first would show the folder it leads to instead.
  EXPECT_EQ(linked["current_path"], p(ws / "link_in"));
  EXPECT_EQ(linked["parent_path"], p(ws));
}

// The boundary is judged before the folder is looked at: a path outside gets 403, while one inside
// that is missing or is a file passes the boundary and fails at the listing with 500.
TEST_F(FileApiTest, TreeRefusals) {
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  server.start(p(ws));
  // An empty path is not the same as none: "?path=" is refused, whereas a request without the
  // parameter lists the root. Relative paths are refused, not joined to the workspace.
  const Case cases[] = {
      {"?path=", 403, "Access denied: outside workspace"},
      {"?path=docs", 403, "Access denied: outside workspace"},
      {"?path=" + encode(p(w2)), 403, "Access denied: outside workspace"},
      {"?path=" + encode(p(ws / "link_out")), 403, "Access denied: outside workspace"},
      {"?path=" + encode(p(ws / ".." / "outside")), 403, "Access denied: outside workspace"},
      {"?path=" + encode(p(ws / "notes.md")), 500, "Directory does not exist or is not a folder"},
      {"?path=" + encode(p(ws / "missing")), 500, "Directory does not exist or is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    Reply r = server.get("/api/tree" + c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // With no workspace an explicit path does not help either. The wording differs from the
  // "Workspace directory not set" of the file routes, so the two texts cannot be swapped.
  server.start("");
  EXPECT_EQ(server.get("/api/tree").body, "No active workspace");
  Reply r = server.get("/api/tree?path=" + encode(p(ws)));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "No active workspace");
}

TEST_F(FileApiTest, AllFilesTreeStartsAtHomeAndKeepsParents) {
  // Copied into a string, because the pointer from getenv does not outlive the unsetenv below and
  // the value is needed to put HOME back.
  const std::string home = std::getenv("HOME");
  server.start("", true);
  Value tree = server.get("/api/tree").json();
  EXPECT_EQ(tree["current_path"], home);
  // No workspace is set, so nothing cuts the tree off at the home folder and its real parent is
  // offered.
  EXPECT_EQ(tree["has_parent"], true);
  // Outside any workspace, parent links lead anywhere.
  Value out = server.get("/api/tree?path=" + encode(p(outside))).json();
  EXPECT_EQ(out["parent_path"], p(base.path()));
  // All-files mode lifts the boundary but still wants absolute paths.
  EXPECT_EQ(server.get("/api/tree?path=docs").status, 403);

  // The server runs in this process, so it sees the change. The checks up to the restore are
  // EXPECTs: a failing ASSERT would return early and leave HOME unset for the tests that follow.
  unsetenv("HOME");
  Value root = server.get("/api/tree").json();
  // Without HOME the tree falls back to the file system root, the one folder here that has no
  // parent to offer.
  EXPECT_EQ(root["current_path"], "/");
  EXPECT_EQ(root["has_parent"], false);
  setenv("HOME", home.c_str(), 1);
}

TEST_F(FileApiTest, FileReadAndItsBoundary) {
  server.start(p(ws));
  // The path is echoed as sent, not in canonical form.
  const std::string spelled = p(ws / "docs" / ".." / "notes.md");
  Reply r = server.get("/api/file?path=" + encode(spelled));
  ASSERT_EQ(r.status, 200);
  // In this raw string \n is a backslash and an n, the JSON escape as it stands in the body, not a
  // line break.
  EXPECT_EQ(r.body, R"({"content":"# Notes\n\nHello.\n","path":")" + spelled + R"("})");

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // The folder holding the file must resolve before the boundary can be judged: missing/a.md gets
  // 403 because its folder is absent, while gone.md sits in an existing folder, passes, and fails
  // on opening with 500. The workspace is named w and its neighbour w2, so a plain text prefix
  // test would let w2/secret.md through; whole path components must match.
  const Case cases[] = {
      {p(ws / "link_in" / "guide.md"), 200, ""},
      {p(w2 / "secret.md"), 403, "Access denied: outside workspace"},
      {p(ws / ".." / "w2" / "secret.md"), 403, "Access denied: outside workspace"},
      {p(ws / "link_out" / "o.md"), 403, "Access denied: outside workspace"},
      {p(outside / "o.md"), 403, "Access denied: outside workspace"},
      {"notes.md", 403, "Access denied: outside workspace"},
      {p(ws / "missing" / "a.md"), 403, "Access denied: outside workspace"},
      {p(ws / "docs"), 500, "Is a directory (os error 21)"},
      {p(ws / "bad.md"), 500, "stream did not contain valid UTF-8"},
      {p(ws / "gone.md"), 500, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Reply got = server.get("/api/file?path=" + encode(c.path));
    EXPECT_EQ(got.status, c.status);
    // The row that succeeds leaves its body empty in the table, so only refusals are compared.
    if (c.status != 200) {
      EXPECT_EQ(got.body, c.body);
    }
  }

  // All-files mode: any absolute path that resolves; still no relative ones.
  server.start(p(ws), true);
  EXPECT_EQ(server.get("/api/file?path=" + encode(p(w2 / "secret.md"))).json()["content"],
            "secret\n");
  EXPECT_EQ(server.get("/api/file?path=notes.md").status, 403);

  // A workspace that is a file: its own path is what the boundary lets through, and it reads.
  server.start(p(ws / "notes.md"));
  EXPECT_EQ(server.get("/api/file?path=" + encode(p(ws / "notes.md"))).json()["content"],
            "# Notes\n\nHello.\n");
}

// Opening a pipe for reading normally waits until a writer appears, and none does here. A route
// that opened it like an ordinary file would hang the request instead of failing it.
TEST_F(FileApiTest, SpecialFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(p(ws / "pipe.md").c_str(), 0600), 0);
  // The link is a second way to the same pipe: the type that counts is that of the target, not of
  // the link.
  fs::create_symlink(ws / "pipe.md", ws / "to_pipe.md");
  server.start(p(ws));
  for (const std::string& path : {p(ws / "pipe.md"), p(ws / "to_pipe.md")}) {
    Reply r = server.get("/api/file?path=" + encode(path));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "Path is not a regular file");
  }
  // All-files mode reaches devices: they are refused the same way, never read.
  server.start("", true);
  // The two differ if read: /dev/zero never ends, /dev/null ends at once and would pass for an
  // empty file. Both must be refused for their type, not for their content.
  for (const char* device : {"/dev/zero", "/dev/null"}) {
    Reply r = server.get("/api/file?path=" + encode(device));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "Path is not a regular file");
  }
}

// A save would put a regular file in the node's place (in all-files mode, a root-run server
// would replace /dev/null): refused as the reading route refuses it, the node left as it was.
TEST_F(FileApiTest, SavesNeverReplaceSpecialFiles) {
  ASSERT_EQ(::mkfifo(p(ws / "pipe.md").c_str(), 0600), 0);
  fs::create_symlink(ws / "pipe.md", ws / "to_pipe.md");
  // Making a device node needs privileges, so an ordinary user gets false here and the device part
  // below is skipped. The node is a stand-alone one in the test's own folder with the numbers
  // Linux gives /dev/null, so the system's node is not touched.
  const bool device = ::mknod(p(base / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  server.start(p(ws));
  for (const std::string& path : {p(ws / "pipe.md"), p(ws / "to_pipe.md")}) {
    Reply r = server.post("/api/file", Value{{"path", path}, {"content", "X"}});
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(r.body, "Path is not a regular file") << path;
  }
  EXPECT_EQ(fs::status(ws / "pipe.md").type(), fs::file_type::fifo);
  // Checked apart from the pipe, because a save that renamed a new file over the link would leave
  // the pipe intact and still lose the link.
  EXPECT_TRUE(fs::is_symlink(ws / "to_pipe.md"));
  if (device) {
    // The node lies beside the workspace, so only all-files mode gets past the boundary to the
    // type check.
    server.start("", true);
    Reply r = server.post("/api/file", Value{{"path", p(base / "null")}, {"content", "X"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "Path is not a regular file");
    EXPECT_EQ(fs::status(base / "null").type(), fs::file_type::character);
  }
}

TEST_F(FileApiTest, SaveWritesInsideOnly) {
  server.start(p(ws));
  Reply r = server.post("/api/file", Value{{"path", p(ws / "new.md")}, {"content", "new"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":"saved"})");
  EXPECT_EQ(read_all(ws / "new.md"), "new");

  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // A save does not create missing folders: missing/a.md is refused at the boundary. The docs
  // folder lies inside and passes, so its error is the system's own and comes with 500.
  const Case cases[] = {
      {p(ws / "missing" / "a.md"), 403, "Access denied: outside workspace"},
      {p(w2 / "secret.md"), 403, "Access denied: outside workspace"},
      {p(ws / "link_out" / "o.md"), 403, "Access denied: outside workspace"},
      {"new.md", 403, "Access denied: outside workspace"},
      {p(ws / "docs"), 500, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Reply got = server.post("/api/file", Value{{"path", c.path}, {"content", "X"}});
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
  }
  // The replies alone would not show a file written, or a folder made, before the refusal was
  // sent.
  EXPECT_FALSE(fs::exists(ws / "missing"));
  EXPECT_EQ(read_all(w2 / "secret.md"), "secret\n");
  EXPECT_EQ(read_all(outside / "o.md"), "outside\n");

  server.start("");
  EXPECT_EQ(server.post("/api/file", Value{{"path", p(ws / "new.md")}, {"content", ""}}).body,
            "Workspace directory not set");
}

// The new text has to arrive as a new file put in place of the old one, so a reader sees either
// the whole old text or the whole new one. A new file does not inherit the old one's mode, which
// must therefore be carried over.
TEST_F(FileApiTest, SaveReplacesTheFileWholeAndKeepsItsMode) {
  server.start(p(ws));
  const fs::path file = ws / "notes.md";
  // Neither 0600 nor 0644, the modes a newly made file commonly gets, so a mode that was not
  // carried over shows up.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  // A second name for the old file: an in-place rewrite would change what it shows.
  fs::create_hard_link(file, base / "old-notes.md");
  Reply r = server.post("/api/file", Value{{"path", p(file)}, {"content", "short"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(read_all(file), "short");
  // The second name still leads to the old data, which proves that notes.md now names a different
  // file and was not truncated and rewritten.
  EXPECT_EQ(read_all(base / "old-notes.md"), "# Notes\n\nHello.\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
  // and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  for (const auto& e : fs::directory_iterator(ws))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(FileApiTest, SuccessfulSavesTellTheWindowOnce) {
  server.start(p(ws));
  {
    // No desktop application: nothing to tell, the save still succeeds.
    EXPECT_EQ(server.post("/api/file", Value{{"path", p(ws / "a.md")}, {"content", "a"}}).status,
              200);
  }
  // The application exists from here to the end of the test, so the save of a.md above is not
  // among its events.
  InstalledApp installed;
  const std::string spelled = p(ws / "docs" / ".." / "b.md");
  ASSERT_EQ(server.post("/api/file", Value{{"path", spelled}, {"content", "b"}}).status, 200);
  ASSERT_EQ(server.post("/api/file", Value{{"path", p(w2 / "x.md")}, {"content", "b"}}).status,
            403);
  auto events = installed.app.events();
  // Two requests were sent since the application appeared, one saved and one refused with 403;
  // only the saved one is announced.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "file-changed-externally");
  // The event carries the path as the client spelled it, ".." included, not its resolved form.
  EXPECT_EQ(events[0].payload, Value(spelled));

  // A window that cannot be told does not turn the save into a failure.
  installed.app.fail = true;
  Reply r = server.post("/api/file", Value{{"path", p(ws / "c.md")}, {"content", "c"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":"saved"})");
  // The count rises from 1 to 2, so the announcement was attempted and its failure swallowed,
  // rather than left out.
  EXPECT_EQ(installed.app.events().size(), 2u);
}

// The paths name things that exist, so a missing file cannot be the reason for the refusal. The
// same 400 and text must come from all six cases, which run before any work on the disk.
TEST_F(FileApiTest, WithoutWorkspaceThePathRoutesRefuse) {
  server.start("");
  const std::string x = p(ws / "notes.md");
  struct Case {
    const char* method;
    std::string target;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"GET", "/api/file?path=" + encode(x), std::nullopt},
      {"POST", "/api/file", R"({"path":")" + x + R"(","content":""})"},
      {"POST", "/api/create", R"({"parent_dir":")" + p(ws) + R"(","name":"n.md","is_dir":false})"},
      {"POST", "/api/rename", R"({"old_path":")" + x + R"(","new_path":")" + x + R"(2"})"},
      {"POST", "/api/delete", R"({"path":")" + x + R"("})"},
      {"GET", "/api/file/bilingual?path=" + encode(x), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = server.send(c.method, c.target, c.body, kToken);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "Workspace directory not set");
  }
  // Still there after the delete and the rename to notes.md2 were refused.
  EXPECT_TRUE(fs::exists(ws / "notes.md"));
  EXPECT_EQ(server.get("/api/status").status, 200);
}

TEST_F(FileApiTest, CreateChecksTheJoinedPath) {
  server.start(p(ws));
  struct Case {
    std::string parent;
    std::string name;
    bool is_dir;
    int status;
    std::string body;
  };
  // The boundary applies to the joined result, not to the parent alone. From the workspace,
  // "../w2/dots.md" ends up in w2, and an absolute name drops the parent, so the same kind of name
  // is accepted for abs.md inside and refused for w2/abs.md. As with saves, intermediate folders
  // are not made: a/b/c fails for want of a/b.
  const Case cases[] = {
      {p(ws), "made.md", false, 200, R"({"path":")" + p(ws / "made.md") + R"("})"},
      {p(ws / "docs"), "sub", true, 200, R"({"path":")" + p(ws / "docs" / "sub") + R"("})"},
      // An absolute name replaces the parent folder.
      {p(ws / "docs"), p(ws / "abs.md"), false, 200, R"({"path":")" + p(ws / "abs.md") + R"("})"},
      {p(ws), p(w2 / "abs.md"), false, 403, "Access denied: outside workspace"},
      {p(ws), "../w2/dots.md", false, 403, "Access denied: outside workspace"},
      {p(ws), "../escape", true, 403, "Access denied: outside workspace"},
      {p(ws), "a/b/c.md", false, 403, "Access denied: outside workspace"},
      {p(ws), "a/b/c", true, 403, "Access denied: outside workspace"},
      {p(ws), "link_out/via.md", false, 403, "Access denied: outside workspace"},
      {p(w2), "x.md", false, 403, "Access denied: outside workspace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parent + " + " + c.name);
    Reply r = server.post("/api/create",
                          Value{{"parent_dir", c.parent}, {"name", c.name}, {"is_dir", c.is_dir}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_TRUE(fs::is_regular_file(ws / "made.md"));
  EXPECT_TRUE(fs::is_directory(ws / "docs" / "sub"));
  EXPECT_TRUE(fs::is_regular_file(ws / "abs.md"));
  // Looks for traces of the refused rows on disk. The a folder stands for both a/b/c cases: not
  // even the first missing level may be created.
  for (const fs::path& absent :
       {w2 / "abs.md", w2 / "dots.md", base / "escape", ws / "a", outside / "via.md", w2 / "x.md"})
    EXPECT_FALSE(fs::exists(absent)) << absent;

  // An item that exists answers its path and is left alone, whatever kind was asked for.
  Reply again = server.post("/api/create",
                            Value{{"parent_dir", p(ws)}, {"name", "notes.md"}, {"is_dir", true}});
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.json()["path"], p(ws / "notes.md"));
  EXPECT_EQ(read_all(ws / "notes.md"), "# Notes\n\nHello.\n");
  // So is an existing folder asked for as a file, named with a trailing slash or not at all.
  for (const char* name : {"docs/", ""}) {
    // For the empty name, name[0] is the terminating zero, so the parent becomes the docs folder
    // itself. Both rounds then join to the same path: w + "docs/" and w/docs + "" each give
    // w/docs/.
    const std::string parent = name[0] ? p(ws) : p(ws / "docs");
    Reply folder = server.post("/api/create",
                               Value{{"parent_dir", parent}, {"name", name}, {"is_dir", false}});
    EXPECT_EQ(folder.status, 200) << name << folder.body;
    // The trailing slash from the join is kept in the answer.
    EXPECT_EQ(folder.body, R"({"path":")" + p(ws / "docs") + R"(/"})") << name;
  }
  EXPECT_EQ(read_all(ws / "docs" / "guide.md"), "# Guide\n\nRead me.\n");
}

// Both ends of a move are checked, since a check on one alone would still allow moving files out
// of the workspace or pulling them in.
TEST_F(FileApiTest, RenameMovesInsideOnly) {
  server.start(p(ws));
  Reply r = server.post("/api/rename", Value{{"old_path", p(ws / "notes.md")},
                                             {"new_path", p(ws / "docs" / "moved.md")}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":"success"})");
  EXPECT_TRUE(fs::exists(ws / "docs" / "moved.md"));

  Reply out = server.post("/api/rename", Value{{"old_path", p(ws / "docs" / "moved.md")},
                                               {"new_path", p(w2 / "moved.md")}});
  EXPECT_EQ(out.status, 403);
  EXPECT_EQ(out.body, "Access denied: outside workspace");
  // The reverse direction: the target is inside and the source outside.
  Reply in = server.post(
      "/api/rename", Value{{"old_path", p(w2 / "secret.md")}, {"new_path", p(ws / "stolen.md")}});
  EXPECT_EQ(in.status, 403);
  EXPECT_TRUE(fs::exists(ws / "docs" / "moved.md"));
  EXPECT_TRUE(fs::exists(w2 / "secret.md"));

  // Both paths pass the boundary because their folder exists, so the error comes from the rename
  // itself.
  Reply missing = server.post(
      "/api/rename", Value{{"old_path", p(ws / "gone.md")}, {"new_path", p(ws / "here.md")}});
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, "No such file or directory (os error 2)");
}

TEST_F(FileApiTest, DeleteRemovesFoldersWithTheirContents) {
  server.start(p(ws));
  Reply r = server.post("/api/delete", Value{{"path", p(ws / "docs")}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"status":"success"})");
  EXPECT_FALSE(fs::exists(ws / "docs"));

  Reply out = server.post("/api/delete", Value{{"path", p(w2 / "secret.md")}});
  EXPECT_EQ(out.status, 403);
  EXPECT_TRUE(fs::exists(w2 / "secret.md"));
  // The link is removed, not what it leads to.
  server.start(p(ws));
  // The link leads back to the workspace, so a delete that followed it would take notes.md along,
  // and one that judged it by its target would meet the protected root instead of answering 200.
  fs::create_directory_symlink(ws, ws / "self");
  EXPECT_EQ(server.post("/api/delete", Value{{"path", p(ws / "self")}}).status, 200);
  EXPECT_TRUE(fs::exists(ws / "notes.md"));
}

TEST_F(FileApiTest, TheServedRootHomeAndSlashAreNeverDeletedOrRenamed) {
  const std::string home = std::getenv("HOME");
  fs::create_directory_symlink(ws, base / "ws-link");
  // Runs both operations on one path and expects a text different from the boundary's, so a
  // refusal for lying outside does not count. The requests are real ones, "/" and the home folder
  // included, so the refusal must come before any removal begins.
  auto refused = [&](const std::string& path) {
    SCOPED_TRACE(path);
    Reply d = server.post("/api/delete", Value{{"path", path}});
    EXPECT_EQ(d.status, 403);
    EXPECT_EQ(d.body, "Access denied: protected folder");
    // The target is a free name in an existing folder inside the workspace, so only the old path
    // can be the cause of the refusal.
    Reply m = server.post("/api/rename",
                          Value{{"old_path", path}, {"new_path", p(ws / "docs" / "moved")}});
    EXPECT_EQ(m.status, 403);
    EXPECT_EQ(m.body, "Access denied: protected folder");
  };
  server.start(p(ws));
  // Four spellings of the same root. Comparing the text as sent would catch only the first; the
  // others match after the slash, the ".." or the link is worked out.
  for (const std::string& path :
       {p(ws), p(ws) + "/", p(ws / "docs" / ".."), p(ws / "link_in" / "..")})
    refused(path);

  // The boundary lets everything through in this mode, so the protection has to hold by itself.
  // The "/." after ws-link makes the path mean the folder behind the link, which is the workspace.
  server.start(p(ws), true);
  for (const std::string& path : {p(ws), std::string("/"), home, p(base / "ws-link" / ".")})
    refused(path);
  // Protection of "/" and the home folder does not depend on a workspace being set.
  server.start("", true);
  refused("/");
  refused(home);
  // A workspace served through a link: the link is the root as far as clients can tell.
  server.start(p(base / "ws-link"));
  // Deleting a link removes the link itself, as the test above shows, so the name the server was
  // started with needs protection as well as the folder it resolves to.
  refused(p(base / "ws-link"));
  refused(p(base / "ws-link") + "/");
  // Shows that neither the delete nor the rename took the link away.
  EXPECT_TRUE(fs::is_symlink(base / "ws-link"));

  EXPECT_TRUE(fs::exists(ws / "notes.md"));
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_FALSE(fs::exists(ws / "docs" / "moved"));
}

}  // namespace
}  // namespace fileapi_testing
