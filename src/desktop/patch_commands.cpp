/*
 * Builds a fresh Workspace from the root folder for each call and passes it with the request to
 * the patch functions. A root that Workspace::create rejects ends the call with its error, before
 * the request has been moved from or looked at.
 */
#include "desktop/patch_commands.hpp"

#include "document_kernel/workspace.hpp"

namespace desktop {

using document_kernel::workspace::Workspace;
namespace patch = document_kernel::patch;

common::Result<patch::PendingPatch> propose_document_patch(std::string root_dir,
                                                           patch::PatchProposalRequest request) {
  auto workspace = Workspace::create(std::move(root_dir), false);
  if (!workspace) return common::fail(workspace.error());
  return patch::propose_patch(*workspace, std::move(request));
}

common::Result<patch::PatchApprovalResponse> approve_document_patch(
    std::string root_dir, patch::PatchApprovalRequest request) {
  auto workspace = Workspace::create(std::move(root_dir), false);
  if (!workspace) return common::fail(workspace.error());
  return patch::approve_patch(*workspace, std::move(request));
}

}  // namespace desktop
