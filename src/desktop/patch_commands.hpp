// Bodies of the two desktop patch commands. Each runs as one blocking-pool job of the command
// bridge, which decodes `rootDir` and `request` and turns the result into the reply.
#pragma once

#include <string>

#include "common/result.hpp"
#include "document_kernel/patch.hpp"

namespace desktop {

// The workspace is built from `root_dir` with all-files mode off; its error text is the answer.
common::Result<document_kernel::patch::PendingPatch> propose_document_patch(
    std::string root_dir, document_kernel::patch::PatchProposalRequest request);

// Even a rejection needs a valid root folder.
common::Result<document_kernel::patch::PatchApprovalResponse> approve_document_patch(
    std::string root_dir, document_kernel::patch::PatchApprovalRequest request);

}  // namespace desktop
