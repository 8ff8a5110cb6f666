#include "remote/file_api.hpp"

#include <string>

#include "common/json.hpp"
#include "remote/auth.hpp"
#include "remote/boundary.hpp"
#include "remote/state.hpp"
#include "translation/bilingual_files.hpp"

namespace remote {

namespace {
// The paired app leaves the engine out to mean the on-device one.
constexpr const char* kDefaultEngine = "sequoia";
}  // namespace

Response api_get_bilingual_file(const HeaderMap& headers, const BilingualFileQuery& query) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Read); !auth)
    return to_response(auth.error());
  if (auto allowed = check_path(query.path); !allowed) return to_response(allowed.error());
  if (is_special_file(query.path)) return text_response(500, kNotRegularFileText);
  const std::string engine = query.engine.value_or(kDefaultEngine);
  const std::string api_key = query.api_key.value_or("");
  auto view = translation::read_bilingual_file(query.path, engine, api_key);
  if (!view) return text_response(500, view.error());
  return json_response(200, common::json::Value{{"content", std::move(*view)},
                                                {"path", query.path}});
}

Response api_save_bilingual_file(const HeaderMap& headers,
                                 const SaveBilingualFileRequest& request) {
  if (auto auth = authenticate_scope(headers, RemoteScope::Write); !auth)
    return to_response(auth.error());
  if (auto allowed = check_path(request.path); !allowed) return to_response(allowed.error());
  // The save reads the current English first; a pipe there would block it.
  if (is_special_file(request.path)) return text_response(500, kNotRegularFileText);
  const std::string engine = request.engine.value_or(kDefaultEngine);
  const std::string api_key = request.api_key.value_or("");
  if (auto written =
          translation::write_bilingual_file(request.path, request.content, engine, api_key);
      !written)
    return text_response(500, written.error());
  report_file_saved(request.path);
  return json_response(200, common::json::Value{{"status", "saved"}});
}

}  // namespace remote
