#include "remote/document_api.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "document_kernel/audit.hpp"
#include "document_kernel/kernel.hpp"
#include "remote/auth.hpp"
#include "remote/remote_kernel.hpp"

namespace remote {
namespace {

using document_kernel::DocumentKernel;
using document_kernel::audit::record_audit_event;

using document_kernel::kDefaultRecentLimit;
using document_kernel::kDefaultSearchLimit;
constexpr std::uint64_t kDefaultAuditLimit = 100;

void audit_read(std::string_view action, std::optional<std::string> path,
                std::optional<std::string> detail = std::nullopt) {
  record_audit_event("remote", action, std::move(path), true, std::move(detail));
}

std::string count_text(std::size_t n, std::string_view noun) {
  return std::to_string(n) + " " + std::string(noun);
}

Response noting_index(Response response, const DocumentKernel& kernel) {
  if (kernel.index_read_only()) warn_read_only_index(response);
  return response;
}

// Coroutine arguments are passed as named values (std::move of a local), never as temporaries:
// g++ 12 destroys a temporary handed by value to a coroutine twice.

// `job` on the blocking pool, its answer or the run time's text when it could not be joined.
template <class Job>
Handled job_on_pool(common::Runtime& runtime, Job job) {
  auto answered = co_await common::run_blocking(runtime, std::move(job));
  // Only a job that could not be joined ends here: the run time's text for it.
  if (!answered) co_return text_response(500, std::move(answered.error()));
  co_return std::move(*answered);
}

// The kernel's work, from opening the served root to the audit entry, as one job on the
// blocking pool. `work` answers from an open kernel.
template <class Work>
Handled on_pool(common::Runtime& runtime, Work work) {
  auto job = [work = std::move(work)]() -> Response {
    auto kernel = remote_kernel();
    if (!kernel) return to_response(kernel.error());
    return work(*kernel);
  };
  co_return co_await job_on_pool(runtime, std::move(job));
}

// A reading route: the token check on the worker thread, then the work on the blocking pool.
template <class Work>
Handled read_route(common::Runtime& runtime, const HeaderMap& headers, Work work) {
  if (auto granted = authenticate_scope(headers, RemoteScope::Read); !granted)
    co_return to_response(granted.error());
  co_return co_await on_pool(runtime, std::move(work));
}

Response status_response(const document_kernel::KernelStatus& status) {
  audit_read("v1.status", std::nullopt);
  return json_response(200, document_kernel::to_json(status));
}

}  // namespace

Handled api_v1_status(common::Runtime& runtime, const HeaderMap& headers) {
  if (auto granted = authenticate_scope(headers, RemoteScope::Read); !granted)
    co_return to_response(granted.error());
  // Answered here when the process knows the counts unchanged since it last read them: the
  // hand-off to the pool and back was most of such a request's time.
  auto kernel = remote_kernel();
  if (!kernel) co_return to_response(kernel.error());
  if (auto known = kernel->known_status()) co_return status_response(*known);
  // Read on the pool with the kernel opened here: the served root is not opened twice.
  auto job = [kernel = std::move(*kernel)]() -> Response {
    auto status = kernel.status();
    if (!status) return text_response(500, std::move(status.error()));
    return status_response(*status);
  };
  co_return co_await job_on_pool(runtime, std::move(job));
}

Handled api_v1_tree(common::Runtime& runtime, const HeaderMap& headers, PathQuery query) {
  auto work = [query = std::move(query)](const DocumentKernel& kernel) {
    auto tree =
        kernel.list_tree(query.path ? std::optional<std::string_view>(*query.path) : std::nullopt);
    if (!tree) return text_response(400, std::move(tree.error()));
    audit_read("v1.tree", tree->current_path);
    return json_response(200, document_kernel::to_json(*tree));
  };
  co_return co_await read_route(runtime, headers, std::move(work));
}

namespace {

Handled fetch_document(common::Runtime& runtime, const HeaderMap& headers, std::string path) {
  auto work = [path = std::move(path)](const DocumentKernel& kernel) {
    auto document = kernel.fetch_doc(path);
    if (!document) return text_response(400, std::move(document.error()));
    audit_read("v1.docs.fetch", document->path);
    return json_response(200, document_kernel::to_json(*document));
  };
  co_return co_await read_route(runtime, headers, std::move(work));
}

}  // namespace

Handled api_v1_get_doc(common::Runtime& runtime, const HeaderMap& headers, FileQuery query) {
  co_return co_await fetch_document(runtime, headers, std::move(query.path));
}

Handled api_v1_get_doc_by_path(common::Runtime& runtime, const HeaderMap& headers,
                               std::string path) {
  co_return co_await fetch_document(runtime, headers, std::move(path));
}

Handled api_v1_search(common::Runtime& runtime, const HeaderMap& headers, V1SearchQuery query) {
  // `mode` is accepted and ignored.
  auto work = [query = std::move(query)](const DocumentKernel& kernel) {
    auto results = kernel.search_docs(query.q, query.limit.value_or(kDefaultSearchLimit));
    if (!results) return text_response(500, std::move(results.error()));
    audit_read("v1.search", std::nullopt, count_text(results->size(), "result(s)"));
    return noting_index(json_response(200, document_kernel::to_json(*results)), kernel);
  };
  co_return co_await read_route(runtime, headers, std::move(work));
}

Handled api_v1_context_pack(common::Runtime& runtime, const HeaderMap& headers,
                            document_kernel::context_pack::ContextPackBuildRequest request) {
  auto work = [request = std::move(request)](const DocumentKernel& kernel) {
    auto pack = kernel.context_pack(request);
    if (!pack) return text_response(500, std::move(pack.error()));
    audit_read("v1.context_pack", std::nullopt, count_text(pack->items.size(), "item(s)"));
    return noting_index(json_response(200, document_kernel::context_pack::to_json(*pack)), kernel);
  };
  co_return co_await read_route(runtime, headers, std::move(work));
}

Handled api_v1_recent(common::Runtime& runtime, const HeaderMap& headers, RecentQuery query) {
  // `root_dir` is accepted and ignored: the served workspace is listed.
  auto work = [limit = query.limit](const DocumentKernel& kernel) {
    auto entries = kernel.recent_docs(limit.value_or(kDefaultRecentLimit));
    if (!entries) return text_response(500, std::move(entries.error()));
    audit_read("v1.recent", std::nullopt, count_text(entries->size(), "item(s)"));
    return json_response(200, document_kernel::to_json(*entries));
  };
  co_return co_await read_route(runtime, headers, std::move(work));
}

Handled api_v1_propose_patch(const HeaderMap& headers,
                             document_kernel::patch::PatchProposalRequest request) {
  if (auto granted = authenticate_scope(headers, RemoteScope::Write); !granted)
    co_return to_response(granted.error());
  auto kernel = remote_kernel();
  if (!kernel) co_return to_response(kernel.error());
  auto pending = document_kernel::patch::propose_patch(kernel->workspace(), std::move(request));
  if (!pending) co_return text_response(400, std::move(pending.error()));
  co_return json_response(202, to_json(*pending));
}

Handled api_v1_approve_patch(const HeaderMap& headers,
                             document_kernel::patch::PatchApprovalRequest request) {
  if (auto granted = authenticate_scope(headers, RemoteScope::Admin); !granted)
    co_return to_response(granted.error());
  auto kernel = remote_kernel();
  if (!kernel) co_return to_response(kernel.error());
  // Applied in the workspace served now, whose sandbox the stored paths must pass again.
  auto decided = document_kernel::patch::approve_patch(kernel->workspace(), std::move(request));
  if (!decided) co_return text_response(400, std::move(decided.error()));
  co_return json_response(200, to_json(*decided));
}

Handled api_v1_audit(const HeaderMap& headers, V1AuditQuery query) {
  if (auto granted = authenticate_scope(headers, RemoteScope::Admin); !granted)
    co_return to_response(granted.error());
  // No kernel: the log answers while the served workspace is empty or unusable.
  const auto events =
      document_kernel::audit::recent_audit_events(query.limit.value_or(kDefaultAuditLimit));
  co_return json_response(200, to_json(events));
}

}  // namespace remote

namespace remote {

void add_document_api_routes(Router& router, common::Runtime& runtime) {
  using document_kernel::context_pack::ContextPackBuildRequest;
  using document_kernel::patch::PatchApprovalRequest;
  using document_kernel::patch::PatchProposalRequest;
  common::Runtime* rt = &runtime;
  router.get("/api/v1/status",
             plain_endpoint([rt](const HeaderMap& h) { return api_v1_status(*rt, h); }));
  router.get("/api/v1/tree", query_endpoint<PathQuery>([rt](const HeaderMap& h, PathQuery q) {
               return api_v1_tree(*rt, h, std::move(q));
             }));
  router.get("/api/v1/docs", query_endpoint<FileQuery>([rt](const HeaderMap& h, FileQuery q) {
               return api_v1_get_doc(*rt, h, std::move(q));
             }));
  router.post("/api/v1/docs", json_endpoint<PatchProposalRequest>(api_v1_propose_patch));
  router.get("/api/v1/docs/*path", remainder_endpoint([rt](const HeaderMap& h, std::string p) {
               return api_v1_get_doc_by_path(*rt, h, std::move(p));
             }));
  router.get("/api/v1/search",
             query_endpoint<V1SearchQuery>([rt](const HeaderMap& h, V1SearchQuery q) {
               return api_v1_search(*rt, h, std::move(q));
             }));
  router.post("/api/v1/context-pack", json_endpoint<ContextPackBuildRequest>(
                                          [rt](const HeaderMap& h, ContextPackBuildRequest r) {
                                            return api_v1_context_pack(*rt, h, std::move(r));
                                          }));
  router.get("/api/v1/recent", query_endpoint<RecentQuery>([rt](const HeaderMap& h, RecentQuery q) {
               return api_v1_recent(*rt, h, std::move(q));
             }));
  router.post("/api/v1/patches", json_endpoint<PatchProposalRequest>(api_v1_propose_patch));
  router.post("/api/v1/approve", json_endpoint<PatchApprovalRequest>(api_v1_approve_patch));
  router.get("/api/v1/audit", query_endpoint<V1AuditQuery>(api_v1_audit));
}

}  // namespace remote
