// The index, context-pack and patch commands, driven through the command table.
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "desktop_support.hpp"
#include "search_index/search_index.hpp"
#include "support/temp_dir.hpp"

using desktop_testing::Bridge;
using testing_support::read_all;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Serialises the text as a JSON string, quotes included, so that a path or an id can be spliced
// into handwritten argument text without its special characters breaking the JSON.
std::string quoted(const std::string& s) {
  return common::json::compact(common::json::OrderedValue(s));
}

// A reply has two layers: the optional is empty when the table does not handle the command, and
// the result inside it holds either JSON text or an error. The streamed operand picks the message
// for whichever layer failed.
common::json::Value reply_value(const std::optional<desktop::CommandReply>& reply) {
  EXPECT_TRUE(reply && *reply) << (reply && !*reply ? reply->error() : "not handled");
  return *common::json::parse_value(**reply);
}

// One folder is asked about before and after a rebuild. The document is on disk from the start, so
// a count of 0 in the first answer shows that asking for the status did not look at the folder.
TEST(IndexCommands, StatusNeverScansAndRebuildDoes) {
  Bridge bridge;
  TempDir dir;
  dir.write("notes/a.md", "# A\n\nalpha\n");
  const std::string root = quoted(dir.path().string());
  const auto status = bridge.call("get_search_index_status", R"({"rootDir":)" + root + "}");
  ASSERT_TRUE(*status) << status->error();
  EXPECT_EQ(
      **status,
      R"({"state":"missing","file_count":0,"stale_count":0,"last_scan_time":null,"source":"sqlite-metadata"})");
  // The state "missing" means that no scan has been made, not that there is no database: the
  // status call has already created the file.
  EXPECT_TRUE(fs::exists(*search_index::SearchIndex::database_path(dir.path().string())));

  const auto rebuilt =
      reply_value(bridge.call("rebuild_search_index", R"({"rootDir":)" + root + "}"));
  EXPECT_EQ(rebuilt["state"], "ready");
  EXPECT_EQ(rebuilt["file_count"], 2);  // the folder and the document
  // This was null before the rebuild, so the field also tells whether a scan has taken place.
  EXPECT_TRUE(rebuilt["last_scan_time"].is_number_unsigned());
}

// The root is taken literally. "~" is refused like a missing folder because these commands do not
// expand it to the home folder.
TEST(IndexCommands, RootMustBeAnExistingFolderAsReceived) {
  Bridge bridge;
  TempDir dir;
  dir.write("file.md", "x");
  for (const std::string& root :
       {(dir / "file.md").string(), (dir / "missing").string(), std::string("~")})
    for (const char* command : {"get_search_index_status", "rebuild_search_index"})
      EXPECT_EQ(bridge.call(command, R"({"rootDir":)" + quoted(root) + "}")->error(),
                "Directory does not exist or is not a folder")
          << command << " " << root;
}

TEST(PatchCommands, ProposeThenApproveThroughTheTable) {
  Bridge bridge;
  TempDir dir;
  const std::string root = quoted(dir.path().string());
  // The request is an array here, so its fields are read by position. The approval below uses the
  // object form, read by name.
  const auto pending = reply_value(bridge.call(
      "propose_document_patch",
      R"({"rootDir":)" + root + R"(,"request":["create","new.md","hello",null,null,"because"]})"));
  EXPECT_EQ(pending["status"], "pending_approval");
  EXPECT_EQ(pending["summary"], "Create new.md");
  // A proposal leaves the disk alone; the file appears with the approval.
  EXPECT_FALSE(fs::exists(dir / "new.md"));

  // The id from the proposal is the one link between the two commands, and both decisions below
  // use it.
  const std::string id = pending["id"];
  const auto decided = reply_value(
      bridge.call("approve_document_patch", R"({"rootDir":)" + root + R"(,"request":{"patch_id":)" +
                                                quoted(id) + R"(,"approve":true}})"));
  EXPECT_EQ(decided["status"], "applied");
  EXPECT_EQ(read_all(dir / "new.md"), "hello");

  // A decision uses up the proposal. Even a rejection with the same id finds nothing afterwards,
  // so a patch cannot be decided twice.
  EXPECT_EQ(
      bridge
          .call("approve_document_patch", R"({"rootDir":)" + root + R"(,"request":{"patch_id":)" +
                                              quoted(id) + R"(,"approve":false}})")
          ->error(),
      "Patch proposal not found");
}

TEST(PatchCommands, ArgumentsAreReadBeforeAnythingHappens) {
  Bridge bridge;
  TempDir dir;
  const std::string root = quoted(dir.path().string());
  // The empty request would be invalid too, but the missing root is what gets reported.
  EXPECT_EQ(bridge.call("propose_document_patch", R"({"request":{}})")->error(),
            "invalid args `rootDir` for command `propose_document_patch`: command "
            "propose_document_patch missing required key rootDir");
  // Operation names are matched with their case: "create" was accepted above, "Create" is not.
  // Comparing just the start leaves the rest of the message free.
  EXPECT_TRUE(
      bridge
          .call("propose_document_patch",
                R"({"rootDir":)" + root + R"(,"request":{"operation":"Create","path":"a.md"}})")
          ->error()
          .starts_with("invalid args `request` for command `propose_document_patch`: "
                       "operation: unknown variant `Create`"));
  // The array form must have its full length; one element out of two is an error rather than a
  // default for the second.
  EXPECT_TRUE(
      bridge
          .call("approve_document_patch", R"({"rootDir":)" + root + R"(,"request":["patch-1-1"]})")
          ->error()
          .starts_with("invalid args `request` for command `approve_document_patch`: "
                       "invalid length 1, expected struct PatchApprovalRequest with 2 "
                       "elements"));
  // Even a rejection needs a valid root folder.
  EXPECT_EQ(bridge
                .call("approve_document_patch",
                      R"({"rootDir":"","request":{"patch_id":"x","approve":false}})")
                ->error(),
            "Workspace directory not set");
}

}  // namespace
