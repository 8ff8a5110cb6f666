// The remote file API under /api/: the file operations the desktop commands also run, path search,
// context packs, recent files and the bilingual view, offered to the paired app and to agents on
// the workspace of the running server. Each handler takes the request's headers and its
// already-read record, checks the token and scope first, then the path boundary, and answers JSON
// on success or a plain-text refusal. Paths reach the file operations exactly as the request gave
// them.
//
// Status, tree and file routes work on the calling worker thread; search, context pack, recent
// files and the bilingual routes hand their walk, index or translation work to the blocking
// pool as one job each.
#pragma once

#include <utility>  // before awaitable.hpp (Boost 1.74)

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "remote/http_types.hpp"
#include "remote/request_records.hpp"
#include "remote/router.hpp"

namespace common {
class Runtime;
}

namespace remote {

// The workspace root itself, "/" and the home folder are never deleted or renamed remotely.
inline constexpr const char* kProtectedFolderText = "Access denied: protected folder";
// Pipes, devices and sockets are not read: a read could block a worker for ever.
inline constexpr const char* kNotRegularFileText = "Path is not a regular file";

inline constexpr const char* kNoActiveWorkspaceText = "No active workspace";
inline constexpr const char* kNoRootText = "Workspace or root_dir not set";
inline constexpr const char* kInvalidRootText = "Access denied: invalid root path";

// GET /api/status, GET /api/tree, GET and POST /api/file, POST /api/create, /api/rename and
// /api/delete.
Response api_status(const HeaderMap& headers);
Response api_get_tree(const HeaderMap& headers, const PathQuery& query);
Response api_get_file(const HeaderMap& headers, const FileQuery& query);
Response api_save_file(const HeaderMap& headers, const SaveFileRequest& request);
Response api_create_item(const HeaderMap& headers, const CreateRequest& request);
Response api_rename_item(const HeaderMap& headers, const RenameRequest& request);
Response api_delete_item(const HeaderMap& headers, const DeleteRequest& request);

// GET /api/search, /api/context-pack and /api/recent: the root is `root_dir` when given and not
// empty, else the served default; the operation runs on `runtime`'s blocking pool.
boost::asio::awaitable<Response> api_search(const HeaderMap& headers, SearchQuery query,
                                            common::Runtime& runtime);
boost::asio::awaitable<Response> api_context_pack(const HeaderMap& headers, ContextPackQuery query,
                                                  common::Runtime& runtime);
boost::asio::awaitable<Response> api_recent(const HeaderMap& headers, RecentQuery query,
                                            common::Runtime& runtime);

// GET and POST /api/file/bilingual: the English file read as its Japanese view, and a Japanese
// view saved back as English. Engine "sequoia" and an empty key when the request names none;
// the conversion runs on `runtime`'s blocking pool.
boost::asio::awaitable<Response> api_get_bilingual_file(const HeaderMap& headers,
                                                        BilingualFileQuery query,
                                                        common::Runtime& runtime);
boost::asio::awaitable<Response> api_save_bilingual_file(const HeaderMap& headers,
                                                         SaveBilingualFileRequest request,
                                                         common::Runtime& runtime);

// True for an existing pipe, device or socket (links followed): such paths are refused before
// any read, since opening or reading one can block a worker for ever, and before any save,
// which would put a regular file in the node's place.
bool is_special_file(std::string_view path);

// Adds the ten paths of the file API (twelve method and path pairs) to the route table, in the
// table's order; the jobs of search, context pack, recent files and the bilingual routes go to
// `runtime`'s blocking pool, which must outlive the router.
void add_file_api_routes(Router& router, common::Runtime& runtime);

}  // namespace remote
