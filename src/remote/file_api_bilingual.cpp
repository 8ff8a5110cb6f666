#include "remote/file_api.hpp"

#include <string>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "remote/auth.hpp"
#include "remote/boundary.hpp"
#include "remote/state.hpp"
#include "sandbox/root_folder.hpp"
#include "sandbox/sandbox.hpp"
#include "translation/bilingual_files.hpp"

namespace remote {

namespace {
// The paired app leaves the engine out to mean the on-device one.
constexpr const char* kDefaultEngine = "sequoia";

// The file a checked path leads to, as its folder opened beneath the served root and its name:
// an existing file by its canonical path; for a save, a missing one by its canonical folder.
common::Result<common::FileInFolder> open_checked_file(const sandbox::RootFolder& root,
                                                       const std::string& path, bool for_save) {
  auto target = for_save ? sandbox::resolve_target(path) : sandbox::canonicalize_existing(path);
  if (!target) return common::fail(target.error());
  return root.open_folder_of(*target);
}
}  // namespace

// An engine may take seconds per block: the conversion waits on the blocking pool, so the
// task threads go on serving every other request meanwhile. Jobs are built as named values
// before `co_await` (see file_api_search.cpp).

boost::asio::awaitable<Response> api_get_bilingual_file(const HeaderMap& headers,
                                                        BilingualFileQuery query,
                                                        common::Runtime& runtime) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Read); !auth)
    co_return to_response(auth.error());
  if (auto allowed = check_path(query.path); !allowed) co_return to_response(allowed.error());
  if (is_special_file(query.path)) co_return text_response(500, kNotRegularFileText);
  auto root = open_served_root();
  if (!root) co_return to_response(root.error());
  auto job = [root = std::move(*root), path = query.path,
              engine = query.engine.value_or(kDefaultEngine),
              api_key = query.api_key.value_or("")]() -> common::Result<std::string> {
    auto file = open_checked_file(root, path, false);
    if (!file) return common::fail(file.error());
    return translation::read_bilingual_file_at(file->folder.get(), file->name, path, engine,
                                               api_key);
  };
  auto view = co_await common::run_blocking(runtime, std::move(job));
  if (!view) co_return text_response(500, view.error());
  co_return json_response(200,
                          common::json::Value{{"content", std::move(*view)}, {"path", query.path}});
}

boost::asio::awaitable<Response> api_save_bilingual_file(const HeaderMap& headers,
                                                         SaveBilingualFileRequest request,
                                                         common::Runtime& runtime) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Write); !auth)
    co_return to_response(auth.error());
  if (auto allowed = check_path(request.path); !allowed) co_return to_response(allowed.error());
  // The save reads the current English first; a pipe there would block it.
  if (is_special_file(request.path)) co_return text_response(500, kNotRegularFileText);
  auto root = open_served_root();
  if (!root) co_return to_response(root.error());
  auto job = [root = std::move(*root), path = request.path, content = std::move(request.content),
              engine = request.engine.value_or(kDefaultEngine),
              api_key = request.api_key.value_or("")]() -> common::Result<void> {
    auto file = open_checked_file(root, path, true);
    if (!file) return common::fail(file.error());
    return translation::write_bilingual_file_at(file->folder.get(), file->name, path, content,
                                                engine, api_key);
  };
  auto written = co_await common::run_blocking(runtime, std::move(job));
  if (!written) co_return text_response(500, written.error());
  report_file_saved(request.path);
  co_return json_response(200, common::json::Value{{"status", "saved"}});
}

}  // namespace remote
