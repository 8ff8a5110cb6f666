// A NUL character in a path: the system would cut the path there, after every check judged the
// whole text, and touch another entry. Every surface refuses it before anything is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "document_kernel/audit.hpp"
#include "document_kernel/kernel.hpp"
#include "document_kernel/patch.hpp"
#include "document_kernel/workspace.hpp"
#include "files/file_operations.hpp"
#include "files/list_operations.hpp"
#include "files/search_operations.hpp"
#include "fixture.hpp"

namespace fileapi_testing {
namespace {

namespace fs = std::filesystem;
using common::json::Value;
using document_kernel::workspace::Workspace;
using testing_support::read_all;

// Puts a NUL byte inside paths and checks that every listed call refuses them with one error text,
// first through direct calls and then through HTTP requests to a server on the same workspace.
// Each round is a table walked by a loop, with small helpers that build the path and turn a result
// into text. Both rounds share the fixture's folder, which is inspected only after the second one,
// so a single set of checks covers damage done by either. The audit log is read last for the same
// reason.
constexpr const char* kInvalid = "Invalid argument (os error 22)";

// The NUL is added as a one-character std::string because a "\0" literal would be appended as a C
// string and add nothing. with_nul("evil.sh", ".md") gives 11 bytes: as a whole it ends in .md,
// but a C call reading it stops after the 7 bytes of evil.sh.
std::string with_nul(const std::string& before, const std::string& after) {
  return before + std::string(1, '\0') + after;
}

// Results with different value types become plain text here, so one table can compare them. An
// accepted path yields "(success)", which differs from kInvalid and so shows up as a failed case.
template <class T>
std::string error_of(const common::Result<T>& result) {
  return result ? std::string("(success)") : result.error();
}

TEST_F(FileApiTest, APathHoldingNulIsRefusedOnEverySurface) {
  // These two files are what several of the cut paths would reach. They need known content so that
  // the checks at the end can reveal an overwrite, a move or a deletion.
  base.write("w/three.md", "three\n");
  base.write("w/evil.sh", "#!/bin/sh\n");
  const std::string w = p(ws);
  auto workspace = Workspace::create(w, false);
  ASSERT_TRUE(workspace) << workspace.error();
  const document_kernel::DocumentKernel kernel(*workspace);

  // The in-process surfaces: the sandbox, the kernel (MCP and command-line fetch), patch
  // proposals and the file operations behind the desktop commands.
  struct Case {
    const char* surface;
    // The lambdas capture by reference, so the workspace, the kernel and both patch requests must
    // outlive the loop that calls them.
    std::function<std::string()> call;
  };
  document_kernel::patch::PatchProposalRequest create;
  create.operation = document_kernel::patch::PatchOperation::Create;
  create.path = with_nul("evil.sh", ".md");
  create.content = "echo owned\n";
  document_kernel::patch::PatchProposalRequest rename;
  rename.operation = document_kernel::patch::PatchOperation::Rename;
  // The source is an existing file with a plain name, which leaves the NUL in new_path as the
  // reason to refuse.
  rename.path = "three.md";
  rename.new_path = with_nul("x", ".md");
  const Case cases[] = {
      {"sandbox existing",
       [&] { return error_of(workspace->resolve_existing(with_nul("three.md", "x"))); }},
      {"sandbox create",
       [&] {
         return error_of(workspace->resolve_for_create_or_write(with_nul("evil.sh", ".md")));
       }},
      {"sandbox canonical",
       [&] {
         return error_of(sandbox::canonicalize_existing(fs::path(with_nul(w + "/three.md", "x"))));
       }},
      {"kernel fetch", [&] { return error_of(kernel.fetch_doc(with_nul("three.md", "x"))); }},
      {"patch create",
       [&] { return error_of(document_kernel::patch::propose_patch(*workspace, create)); }},
      {"patch rename",
       [&] { return error_of(document_kernel::patch::propose_patch(*workspace, rename)); }},
      {"read", [&] { return error_of(files::read_file_content(with_nul(w + "/three.md", "x"))); }},
      {"write",
       [&] { return error_of(files::write_file_content(with_nul(w + "/evil.sh", ".md"), "x")); }},
      {"create file", [&] { return error_of(files::create_new_file(w, with_nul("x", ".md"))); }},
      {"create folder",
       [&] { return error_of(files::create_new_directory(w, with_nul("d", "/e"))); }},
      {"rename",
       [&] { return error_of(files::rename_item(w + "/three.md", with_nul(w + "/x", ".md"))); }},
      {"delete", [&] { return error_of(files::delete_item(with_nul(w + "/three.md", "x"))); }},
      {"list", [&] { return error_of(files::get_directory_entries(with_nul(w, "/nothing"))); }},
      {"recent",
       [&] { return error_of(files::get_recent_files(with_nul(w, "/nothing"), std::nullopt)); }},
      {"path search",
       [&] {
         return error_of(
             files::search_path_entries(with_nul(w, "/nothing"), "three", std::nullopt));
       }},
      {"completion",
       [&] {
         return error_of(
             files::suggest_path_entries(with_nul(w + "/th", "x"), std::nullopt, std::nullopt));
       }},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), kInvalid) << c.surface;

  // The remote boundary: the file API and the v1 API answer 400 with the same text.
  server.start(w);
  struct Request {
    const char* method;
    std::string target;
    std::optional<Value> body;
  };
  // In the GET targets %00 is written by hand after the encoded prefix and decodes to the NUL. Cut
  // there, "%00/docs" would leave the workspace folder itself, which exists and could be listed.
  // The JSON bodies carry the byte as an escape.
  const Request requests[] = {
      {"GET", "/api/file?path=" + encode(w) + "/three.md%00x", std::nullopt},
      {"GET", "/api/tree?path=" + encode(w) + "%00/docs", std::nullopt},
      {"GET", "/api/recent?root_dir=" + encode(w) + "%00/docs", std::nullopt},
      {"GET", "/api/search?query=three&root_dir=" + encode(w) + "%00/docs", std::nullopt},
      {"POST", "/api/file", Value{{"path", with_nul(w + "/evil.sh", ".md")}, {"content", "x"}}},
      {"POST", "/api/create",
       Value{{"parent_dir", w}, {"name", with_nul("x", ".md")}, {"is_dir", false}}},
      {"POST", "/api/rename",
       Value{{"old_path", w + "/three.md"}, {"new_path", with_nul(w + "/x", ".md")}}},
      {"POST", "/api/delete", Value{{"path", with_nul(w + "/three.md", "x")}}},
      {"GET", "/api/v1/docs?path=three.md%00x", std::nullopt},
      {"POST", "/api/v1/patches",
       Value{{"operation", "create"}, {"path", with_nul("evil.sh", ".md")}, {"content", "x"}}},
  };
  for (const Request& r : requests) {
    const Reply reply =
        server.send(r.method, r.target,
                    r.body ? std::optional(common::json::compact(*r.body)) : std::nullopt, kToken);
    EXPECT_EQ(reply.status, 400) << r.method << " " << r.target;
    EXPECT_EQ(reply.body, kInvalid) << r.method << " " << r.target;
  }

  // Nothing was touched, nothing proposed, nothing audited as proposed.
  EXPECT_EQ(read_all(ws / "evil.sh"), "#!/bin/sh\n");
  EXPECT_EQ(read_all(ws / "three.md"), "three\n");
  // A cut file create or rename would leave x behind, and a cut folder create would leave d.
  EXPECT_FALSE(fs::exists(ws / "x"));
  EXPECT_FALSE(fs::exists(ws / "d"));
  // Covers the two direct proposals as well as the one posted to the v1 API, since both rounds are
  // over by now.
  for (const auto& event : document_kernel::audit::recent_audit_events(1000))
    EXPECT_NE(event.action, "patch.propose") << event.path.value_or("");
}

}  // namespace
}  // namespace fileapi_testing
