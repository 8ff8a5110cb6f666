/*
 * Answers the status of a folder's search index, rebuilds it on request and turns the status into
 * JSON. Both commands check the folder, open its index and copy the status into a record of their
 * own; the first step that fails ends the call with its error.
 */
#include "desktop/index_commands.hpp"

#include "desktop/file_commands.hpp"
#include "search_index/search_index.hpp"

namespace desktop {

using common::fail;
using search_index::SearchIndex;

namespace {

SearchIndexStatus from_index(const search_index::IndexStatus& s) {
  // Filled by position, so the order must match SearchIndexStatus; swapping the two counts would
  // still compile.
  return {s.state, s.file_count, s.stale_count, s.last_scan_time, s.source};
}

}  // namespace

common::json::OrderedValue to_json(const SearchIndexStatus& status) {
  common::json::OrderedValue v = common::json::OrderedValue::object();
  v["state"] = status.state;
  v["file_count"] = status.file_count;
  v["stale_count"] = status.stale_count;
  v["last_scan_time"] = common::json::optional_value<common::json::OrderedValue>(status.last_scan_time);
  v["source"] = status.source;
  return v;
}

common::Result<SearchIndexStatus> get_search_index_status(std::string_view root_dir) {
  // Checked before opening, because opening can create a database.
  if (!is_existing_folder(root_dir)) return fail(kNotAFolderText);
  auto index = SearchIndex::open_workspace(root_dir);
  if (!index) return fail(index.error());
  auto status = index->status();
  if (!status) return fail(status.error());
  return from_index(*status);
}

common::Result<SearchIndexStatus> rebuild_search_index(std::string_view root_dir) {
  if (!is_existing_folder(root_dir)) return fail(kNotAFolderText);
  auto index = SearchIndex::open_workspace(root_dir);
  if (!index) return fail(index.error());
  if (auto rebuilt = index->rebuild_index(); !rebuilt) return fail(rebuilt.error());
  // Read after the rebuild, so the answer describes the new index.
  auto status = index->status();
  if (!status) return fail(status.error());
  return from_index(*status);
}

}  // namespace desktop
