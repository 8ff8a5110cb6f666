/*
 * Pins the JSON contract of the patch records: which texts read_record accepts, the exact message
 * and position it gives for those it refuses, and the exact bytes to_json leads to. The reading
 * tests feed literal JSON to the typed reader and look at the record or, through outcome, at the
 * error turned into one string. The writing test goes the other way, from filled records to
 * compact text, so a change in field order, null handling or wording shows up as a failed
 * comparison.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "document_kernel/patch.hpp"

using namespace document_kernel::patch;
using common::json::ErrorKind;
using common::json::OrderedValue;
using common::json::read_record;

namespace {

template <class T>
std::string outcome(std::string_view text) {
  // Folds the result into one comparable string: "read" on success, otherwise the error kind as a
  // prefix, so a case fails when the message is right but the kind is wrong.
  auto r = read_record<T>(text);
  if (r) return "read";
  return (r.error().kind == ErrorKind::Syntax ? "syntax: " : "data: ") + r.error().message;
}

TEST(PatchJson, ReadsOperationAsTextOrSingleKeyObject) {
  struct Case {
    std::string json;
    PatchOperation op;
  };
  const Case cases[] = {
      {R"({"operation":"create","path":"a.md"})", PatchOperation::Create},
      {R"({"operation":"update","path":"a.md"})", PatchOperation::Update},
      {R"({"operation":"delete","path":"a.md"})", PatchOperation::Delete},
      {R"({"operation":"rename","path":"a.md"})", PatchOperation::Rename},
      {R"({"operation":{"create":null},"path":"a.md"})", PatchOperation::Create},
      {R"({"operation": { "rename" : null } ,"path":"a.md"})", PatchOperation::Rename},
  };
  // The object form carries the variant as its only key with null as the value, and spaces around
  // either are accepted; both forms must give the same enum value.
  for (const auto& c : cases) {
    auto r = read_record<PatchProposalRequest>(c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error().message;
    EXPECT_EQ(r->operation, c.op) << c.json;
    EXPECT_EQ(r->path, "a.md");
  }
}

TEST(PatchJson, RefusalTexts) {
  using R = PatchProposalRequest;
  const std::string variants = "expected one of `create`, `update`, `delete`, `rename`";
  struct Case {
    std::string got;
    std::string want;
  };
  // Columns count from 1 and point at the last character read when the error was found. In the
  // first case the opening brace is column 1, "operation" fills 2 to 12, the colon is 13 and
  // "Create" with its quotes fills 14 to 21, hence 21. A value of the wrong shape is reported
  // where it starts, column 14. Errors inside a field are prefixed with the field's name; a
  // missing or duplicate field is reported without a prefix.
  const Case cases[] = {
      {outcome<R>(R"({"operation":"Create","path":"a.md"})"),
       "data: operation: unknown variant `Create`, " + variants + " at line 1 column 21"},
      {outcome<R>(R"({"operation":"modify","path":"a.md"})"),
       "data: operation: unknown variant `modify`, " + variants + " at line 1 column 21"},
      {outcome<R>(R"({"operation":5,"path":"a.md"})"),
       "syntax: operation: expected value at line 1 column 14"},
      {outcome<R>(R"({"operation":true,"path":"a.md"})"),
       "syntax: operation: expected value at line 1 column 14"},
      {outcome<R>(R"({"operation":null,"path":"a.md"})"),
       "syntax: operation: expected value at line 1 column 14"},
      {outcome<R>(R"({"operation":["create"],"path":"a.md"})"),
       "syntax: operation: expected value at line 1 column 14"},
      {outcome<R>(R"({"operation":{"Create":null},"path":"a.md"})"),
       "data: operation: unknown variant `Create`, " + variants + " at line 1 column 22"},
      {outcome<R>(R"({"operation":{"create":1},"path":"a.md"})"),
       "data: operation: invalid type: integer `1`, expected unit at line 1 column 24"},
      {outcome<R>(R"({"operation":{"create":null,"x":1},"path":"a.md"})"),
       "syntax: operation: expected value at line 1 column 27"},
      {outcome<R>(R"({"operation":{},"path":"a.md"})"),
       "syntax: operation: expected value at line 1 column 15"},
      {outcome<R>(R"({"operation":"create"})"), "data: missing field `path` at line 1 column 22"},
      {outcome<R>(R"({"path":"a.md","path":"b.md","operation":"create"})"),
       "data: duplicate field `path` at line 1 column 21"},
      {outcome<R>("7"),
       "data: invalid type: integer `7`, expected struct PatchProposalRequest at line 1 column 1"},
      {outcome<R>(R"(["create","a.md"])"),
       "data: invalid length 2, expected struct PatchProposalRequest with 6 elements at line 1 "
       "column 17"},
      {outcome<PatchApprovalRequest>(R"({"patch_id":"p"})"),
       "data: missing field `approve` at line 1 column 16"},
      {outcome<PatchApprovalRequest>(R"("p")"),
       "data: invalid type: string \"p\", expected struct PatchApprovalRequest at line 1 column 3"},
      {outcome<PatchApprovalRequest>(R"({"patch_id":"p","approve":1})"),
       "data: approve: invalid type: integer `1`, expected a boolean at line 1 column 27"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(PatchJson, ArrayFormAndNulls) {
  // In array form position decides the field: operation, path, content, expected_content,
  // new_path, reason. Reordering the record's fields would therefore change what existing arrays
  // mean. A null in an optional slot still has to be present, as the refusal of a two-element
  // array shows.
  auto r = read_record<PatchProposalRequest>(R"(["rename","a.md",null,"ignored","b.md",null])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->operation, PatchOperation::Rename);
  EXPECT_FALSE(r->content);
  EXPECT_EQ(r->expected_content, "ignored");
  EXPECT_EQ(r->new_path, "b.md");
  EXPECT_FALSE(r->reason);
  auto a = read_record<PatchApprovalRequest>(R"(["patch-1-1",true])");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->patch_id, "patch-1-1");
  EXPECT_TRUE(a->approve);
  // An unknown key is skipped together with its nested value, and an explicit null content reads
  // the same as an absent one.
  auto unknown = read_record<PatchProposalRequest>(
      R"({"extra":{"deep":[1,2]},"operation":"delete","path":"x","content":null})");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->content);
}

TEST(PatchJson, WritesRecordsInFieldOrderWithNulls) {
  PendingPatch pending;
  pending.id = "patch-5-1";
  pending.operation = PatchOperation::Delete;
  pending.path = "/w/a.md";
  pending.status = "pending_approval";
  pending.created_at = 5;
  pending.summary = "Delete a.md";
  // new_path, reason and preview.after are left unset on purpose: they must appear as null in the
  // output, not be dropped.
  pending.preview.before = "old";
  OrderedValue json = to_json(pending);
  EXPECT_EQ(common::json::compact(json),
            R"({"id":"patch-5-1","operation":"delete","path":"/w/a.md","new_path":null,)"
            R"("reason":null,"status":"pending_approval","created_at":5,"summary":"Delete a.md",)"
            R"("preview":{"before":"old","after":null}})");
  PatchApprovalResponse response{"patch-5-1", ApprovalStatus::Applied, "/w/a.md", "/w/b.md"};
  OrderedValue r = to_json(response);
  EXPECT_EQ(common::json::compact(r),
            R"({"id":"patch-5-1","status":"applied","path":"/w/a.md","new_path":"/w/b.md"})");
}

}  // namespace
