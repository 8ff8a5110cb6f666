/*
 * Answers the search, context-pack and recent-files requests and registers the routes of the whole
 * file API. The three handlers share one order: check the read scope, choose and vet the root, run
 * the file operation through `run_blocking`, then turn its result into a response. A refusal at
 * either of the first two steps ends the request before a job is built. The opened root folder
 * travels with the chosen root and then moves into the job, so it stays open for as long as the
 * operation uses it.
 */
#include "remote/file_api.hpp"

#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "document_kernel/workspace.hpp"
#include "files/index_operations.hpp"
#include "files/list_operations.hpp"
#include "files/records.hpp"
#include "files/search_operations.hpp"
#include "remote/auth.hpp"
#include "remote/boundary.hpp"
#include "remote/state.hpp"
#include "sandbox/sandbox.hpp"
#include "search_index/index_keeper.hpp"

namespace remote {

namespace {

// Jobs are built as named values before `co_await`: g++ 12 can destroy a temporary with a
// destructor twice when it is made inside the awaited expression.

// The root chosen for a request, or the refusal that ends it. Outside all-files mode the walks
// and the index stay inside the served root folder, open since the check.
struct RootChoice {
  std::string root;
  // Test this first: when it is set, `root` is empty and `boundary` holds nothing.
  std::optional<Response> refusal;
  // Empty beside a usable `root` only in all-files mode.
  std::optional<sandbox::RootFolder> boundary;
};

// The pointer borrows from the optional, so each job calls this inside its own body, on the
// boundary it captured. Taken earlier, from `choice`, it would point at the moved-from object.
// Null means no boundary applies.
const sandbox::RootFolder* boundary_of(const std::optional<sandbox::RootFolder>& boundary) {
  return boundary ? &*boundary : nullptr;
}

// `root_dir` when given and not empty, else the served default; then the boundary. The
// operation receives the text as chosen, not its canonical form.
RootChoice choose_root(const std::optional<std::string>& root_dir, bool recent) {
  // These values stand when there is no state snapshot: no workspace and no all-files mode, the
  // stricter case.
  std::string workspace;
  bool all_files = false;
  if (auto state = snapshot_server_state()) {
    workspace = std::move(state->workspace);
    all_files = state->allow_all_files;
  }
  // Decided before `root_dir` is looked at, so a recent-files request naming a root still gets 400
  // here. Search and context-pack go on to the default root instead.
  if (recent && workspace.empty() && !all_files)
    return {{}, text_response(400, kNoActiveWorkspaceText), {}};
  std::string root =
      root_dir && !root_dir->empty() ? *root_dir : default_remote_root(workspace, all_files);
  if (root.empty()) return {{}, text_response(400, kNoRootText), {}};
  // Comes before `validate_path`, so unusable text gets its own answer rather than the general
  // 403.
  if (auto refused = refuse_invalid_path_text(root)) return {{}, to_response(*refused), {}};
  if (!validate_path(root, workspace, all_files))
    return {{}, text_response(403, kInvalidRootText), {}};
  // Leaves before the exclusion check and the boundary, which apply only to a served root.
  if (all_files) return {std::move(root), std::nullopt, {}};
  if (is_excluded_below(root, workspace))
    return {{}, text_response(403, document_kernel::workspace::kExcludedText), {}};
  auto boundary = open_served_root();
  if (!boundary) return {{}, text_response(403, kInvalidRootText), {}};
  return {std::move(root), std::nullopt, std::move(*boundary)};
}

// `T` needs a `files::to_json` overload. A failed operation becomes a 500 carrying its own error
// text; the 400 and 403 cases have been settled in `choose_root`.
template <class T>
Response answer(const common::Result<T>& result) {
  if (!result) return text_response(500, result.error());
  return json_response(200, files::to_json(*result));
}

// Only a 200 can get the warning; an error response passes through unchanged.
void note_read_only_index(Response& response, const std::string& root) {
  if (response.status == 200 && search_index::answers_read_only(root))
    warn_read_only_index(response);
}

}  // namespace

// `headers` is a reference and is read only before the first suspension; `query` is taken by value
// because the coroutine frame must own it.
boost::asio::awaitable<Response> api_search(const HeaderMap& headers, SearchQuery query,
                                            common::Runtime& runtime) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Read); !auth)
    co_return to_response(auth.error());
  RootChoice choice = choose_root(query.root_dir, false);
  if (choice.refusal) co_return std::move(*choice.refusal);
  // `root` is copied, not moved, because `note_read_only_index` needs it after the job.
  auto job = [root = choice.root, q = std::move(query.query), limit = query.limit,
              boundary = std::move(choice.boundary)] {
    return files::search_path_entries(root, q, limit, boundary_of(boundary));
  };
  auto found = co_await common::run_blocking(runtime, std::move(job));
  Response response = answer(found);
  note_read_only_index(response, choice.root);
  co_return response;
}

boost::asio::awaitable<Response> api_context_pack(const HeaderMap& headers, ContextPackQuery query,
                                                  common::Runtime& runtime) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Read); !auth)
    co_return to_response(auth.error());
  RootChoice choice = choose_root(query.root_dir, false);
  if (choice.refusal) co_return std::move(*choice.refusal);
  files::ContextPackRequest request{choice.root, std::move(query.query), query.token_budget,
                                    query.limit, std::nullopt};
  // `mutable` lets the body move `request` out of the closure, so the job can do its work only
  // once.
  auto job = [request = std::move(request), boundary = std::move(choice.boundary)]() mutable {
    return files::create_context_pack(std::move(request), boundary_of(boundary));
  };
  auto pack = co_await common::run_blocking(runtime, std::move(job));
  Response response = answer(pack);
  note_read_only_index(response, choice.root);
  co_return response;
}

boost::asio::awaitable<Response> api_recent(const HeaderMap& headers, RecentQuery query,
                                            common::Runtime& runtime) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Read); !auth)
    co_return to_response(auth.error());
  RootChoice choice = choose_root(query.root_dir, true);
  if (choice.refusal) co_return std::move(*choice.refusal);
  // Here `root` can be moved, as nothing reads it after the job.
  auto job = [root = std::move(choice.root), limit = query.limit,
              boundary = std::move(choice.boundary)] {
    return files::get_recent_files(root, limit, boundary_of(boundary));
  };
  auto recent = co_await common::run_blocking(runtime, std::move(job));
  co_return answer(recent);
}

// The lambdas keep `runtime` by reference, so it must outlive the router. They exist to supply
// that extra argument: handlers without it are registered directly.
void add_file_api_routes(Router& router, common::Runtime& runtime) {
  router.get("/api/status", plain_endpoint(api_status));
  router.get("/api/tree", query_endpoint<PathQuery>(api_get_tree));
  router.get("/api/file", query_endpoint<FileQuery>(api_get_file));
  router.post("/api/file", json_endpoint<SaveFileRequest>(api_save_file));
  router.get("/api/file/bilingual", query_endpoint<BilingualFileQuery>(
                                        [&runtime](const HeaderMap& h, BilingualFileQuery q) {
                                          return api_get_bilingual_file(h, std::move(q), runtime);
                                        }));
  router.post("/api/file/bilingual",
              json_endpoint<SaveBilingualFileRequest>(
                  [&runtime](const HeaderMap& h, SaveBilingualFileRequest r) {
                    return api_save_bilingual_file(h, std::move(r), runtime);
                  }));
  router.post("/api/create", json_endpoint<CreateRequest>(api_create_item));
  router.post("/api/rename", json_endpoint<RenameRequest>(api_rename_item));
  router.post("/api/delete", json_endpoint<DeleteRequest>(api_delete_item));
  router.get("/api/search",
             query_endpoint<SearchQuery>([&runtime](const HeaderMap& h, SearchQuery q) {
               return api_search(h, std::move(q), runtime);
             }));
  router.get("/api/context-pack",
             query_endpoint<ContextPackQuery>([&runtime](const HeaderMap& h, ContextPackQuery q) {
               return api_context_pack(h, std::move(q), runtime);
             }));
  router.get("/api/recent",
             query_endpoint<RecentQuery>([&runtime](const HeaderMap& h, RecentQuery q) {
               return api_recent(h, std::move(q), runtime);
             }));
}

}  // namespace remote
