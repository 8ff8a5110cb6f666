// The remote document API under /api/v1/: the document kernel, the patch proposals and the
// audit log, served to agents and the paired app.
//
//   GET  /api/v1/status          read   KernelStatus
//   GET  /api/v1/tree            read   KernelDirectoryTree          ?path=
//   GET  /api/v1/docs            read   KernelDocument               ?path=
//   POST /api/v1/docs            write  PendingPatch (202)           PatchProposalRequest
//   GET  /api/v1/docs/*path      read   KernelDocument
//   GET  /api/v1/search          read   [KernelSearchResult]         ?q=&limit=&mode=
//   POST /api/v1/context-pack    read   ContextPackBuildResponse     ContextPackBuildRequest
//   GET  /api/v1/recent          read   [KernelFileEntry]            ?limit=&root_dir=
//   POST /api/v1/patches         write  PendingPatch (202)           PatchProposalRequest
//   POST /api/v1/approve         admin  PatchApprovalResponse        PatchApprovalRequest
//   GET  /api/v1/audit           admin  [AuditEvent]                 ?limit=
//
// Each handler checks the bearer token for its scope first, then opens a fresh kernel on the
// served root (the audit route opens none). The reading routes hand the kernel's work (opening
// the root, a first full scan, the index queries, walks and reads) to the blocking pool as one
// job, so a long scan never holds a worker thread; each successful read leaves one audit entry
// under the actor "remote". The patch routes leave theirs through the patch operations.
#pragma once

#include <utility>  // before awaitable.hpp (Boost 1.74)

#include <string>

#include <boost/asio/awaitable.hpp>

#include "document_kernel/context_pack.hpp"
#include "document_kernel/patch.hpp"
#include "remote/http_types.hpp"
#include "remote/request_records.hpp"
#include "remote/router.hpp"

namespace common {
class Runtime;
}

namespace remote {

using Handled = boost::asio::awaitable<Response>;

Handled api_v1_status(common::Runtime& runtime, const HeaderMap& headers);
Handled api_v1_tree(common::Runtime& runtime, const HeaderMap& headers, PathQuery query);
Handled api_v1_get_doc(common::Runtime& runtime, const HeaderMap& headers, FileQuery query);
Handled api_v1_get_doc_by_path(common::Runtime& runtime, const HeaderMap& headers,
                               std::string path);
Handled api_v1_search(common::Runtime& runtime, const HeaderMap& headers, V1SearchQuery query);
Handled api_v1_context_pack(common::Runtime& runtime, const HeaderMap& headers,
                            document_kernel::context_pack::ContextPackBuildRequest request);
Handled api_v1_recent(common::Runtime& runtime, const HeaderMap& headers, RecentQuery query);

Handled api_v1_propose_patch(const HeaderMap& headers,
                             document_kernel::patch::PatchProposalRequest request);
Handled api_v1_approve_patch(const HeaderMap& headers,
                             document_kernel::patch::PatchApprovalRequest request);
Handled api_v1_audit(const HeaderMap& headers, V1AuditQuery query);

// Adds the ten paths above (eleven method and path pairs) to the route table, in the table's
// order; the reading routes' jobs go to `runtime`'s blocking pool, which must outlive the
// router.
void add_document_api_routes(Router& router, common::Runtime& runtime);

}  // namespace remote
