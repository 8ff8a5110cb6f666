// Patch proposals: an agent's change to one file (create, update, delete or rename) waits in a
// process-wide, bounded in-memory store until a person approves or rejects it. Nothing reaches
// the disk before approval; the proposal and each decision, a failed one included, are written
// to the audit log.
//
// Applying acts relative to an open descriptor of the target's folder, reached from the
// workspace's root folder by the checked path without following any symbolic link
// (sandbox/root_folder.hpp), and never follows a final symbolic link: a link swapped in after
// the sandbox check cannot redirect the change. Updates are written to a temporary file that is
// flushed and renamed over the document (its mode, owner and group kept); creates and renames never
// replace an existing entry.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/record.hpp"
#include "common/result.hpp"

namespace document_kernel::workspace {
class Workspace;
}

namespace document_kernel::patch {

enum class PatchOperation { Create, Update, Delete, Rename };

// "create", "update", "delete", "rename".
std::string_view operation_name(PatchOperation op);

struct PatchProposalRequest {
  PatchOperation operation = PatchOperation::Create;
  std::string path;
  std::optional<std::string> content;
  std::optional<std::string> expected_content;
  std::optional<std::string> new_path;
  std::optional<std::string> reason;
};

struct PatchApprovalRequest {
  std::string patch_id;
  bool approve = false;
};

struct PatchPreview {
  std::optional<std::string> before;
  std::optional<std::string> after;
};

struct PendingPatch {
  std::string id;  // "patch-<seconds>-<sequence>"
  PatchOperation operation = PatchOperation::Create;
  std::string path;  // resolved absolute target
  std::optional<std::string> new_path;
  std::optional<std::string> reason;
  std::string status;  // "pending_approval"
  std::uint64_t created_at = 0;
  std::string summary;
  PatchPreview preview;
};

// Kept in the store, never written out.
struct StoredPatch {
  PendingPatch pending;
  std::optional<std::string> content;
  std::optional<std::string> expected_content;
};

enum class ApprovalStatus { Applied, Rejected };

struct PatchApprovalResponse {
  std::string id;
  ApprovalStatus status = ApprovalStatus::Rejected;
  std::string path;
  std::optional<std::string> new_path;
};

// The pending store's bound: proposals beyond it are refused until some are decided.
inline constexpr std::size_t kMaxPendingPatches = 1000;
inline constexpr std::size_t kMaxPendingPatchBytes = std::size_t{64} << 20;  // texts held
inline constexpr const char* kTooManyPendingText =
    "Too many pending patch proposals: approve or reject some first";
inline constexpr const char* kPendingTooLargeText =
    "Pending patch proposals hold too much text: approve or reject some first";
inline constexpr const char* kPatchTooLargeText = "Patch proposal is too large";

// Numbers proposals; the value read before the increment is the id's sequence number, so the
// first proposal of a process is number 1.
extern std::atomic<std::uint64_t> PATCH_SEQUENCE;

// Refused while the store holds kMaxPendingPatches proposals or the new one's texts would take
// it past kMaxPendingPatchBytes; a refused proposal is neither stored nor audited.
common::Result<PendingPatch> propose_patch(const workspace::Workspace& workspace,
                                           PatchProposalRequest request);

// Removes the proposal from the store before anything else, so of two decisions on one id only
// the first acts. A failed apply leaves the proposal removed and is audited as "patch.apply",
// not granted, with the detail "<patch id>: <error text>".
common::Result<PatchApprovalResponse> approve_patch(const workspace::Workspace& workspace,
                                                    PatchApprovalRequest request);

// Carries out a stored patch in `workspace`, whose sandbox the stored paths must pass again.
common::Result<void> apply_stored_patch(const workspace::Workspace& workspace,
                                        const StoredPatch& patch);

// Test seam: runs each time a path has passed its last sandbox check, just before its folder is
// opened, so a test can swap entries in exactly that window. Unset in the product.
void set_apply_hook_for_testing(std::function<void()> hook);

// JSON: the operation is its lower-case name (EnumNames below); records are objects in field
// order.
using common::json::to_json;

// Reads the operation as a string ("create") or as an object with one name and a null value
// ({"create":null}); other names are refused with the unknown-variant message.
void read_json_value(common::json::Reader& r, PatchOperation& out);

}  // namespace document_kernel::patch

template <>
struct common::json::EnumNames<document_kernel::patch::PatchOperation> {
  static constexpr std::array<std::string_view, 4> names = {"create", "update", "delete", "rename"};
};

template <>
struct common::json::EnumNames<document_kernel::patch::ApprovalStatus> {
  static constexpr std::array<std::string_view, 2> names = {"applied", "rejected"};
};

template <>
struct common::json::RecordTraits<document_kernel::patch::PatchProposalRequest> {
  using R = document_kernel::patch::PatchProposalRequest;
  static constexpr std::string_view name = "PatchProposalRequest";
  static constexpr auto fields = std::make_tuple(
      field("operation", &R::operation), field("path", &R::path), field("content", &R::content),
      field("expected_content", &R::expected_content), field("new_path", &R::new_path),
      field("reason", &R::reason));
};

template <>
struct common::json::RecordTraits<document_kernel::patch::PatchApprovalRequest> {
  using R = document_kernel::patch::PatchApprovalRequest;
  static constexpr std::string_view name = "PatchApprovalRequest";
  static constexpr auto fields =
      std::make_tuple(field("patch_id", &R::patch_id), field("approve", &R::approve));
};

template <>
struct common::json::RecordTraits<document_kernel::patch::PatchPreview> {
  using R = document_kernel::patch::PatchPreview;
  static constexpr std::string_view name = "PatchPreview";
  static constexpr auto fields =
      std::make_tuple(field("before", &R::before), field("after", &R::after));
};

template <>
struct common::json::RecordTraits<document_kernel::patch::PendingPatch> {
  using R = document_kernel::patch::PendingPatch;
  static constexpr std::string_view name = "PendingPatch";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("operation", &R::operation), field("path", &R::path),
      field("new_path", &R::new_path), field("reason", &R::reason), field("status", &R::status),
      field("created_at", &R::created_at), field("summary", &R::summary),
      field("preview", &R::preview));
};

template <>
struct common::json::RecordTraits<document_kernel::patch::PatchApprovalResponse> {
  using R = document_kernel::patch::PatchApprovalResponse;
  static constexpr std::string_view name = "PatchApprovalResponse";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("status", &R::status), field("path", &R::path),
                      field("new_path", &R::new_path));
};
