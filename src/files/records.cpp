/*
 * Writes the answer records as JSON objects, key by key. The order of the assignments is the order
 * of the keys, so moving a line changes the output.
 */
#include "files/records.hpp"

namespace files {

using common::json::OrderedValue;

OrderedValue to_json(const FileEntry& e) {
  OrderedValue v = OrderedValue::object();
  v["name"] = e.name;
  v["path"] = e.path;
  v["is_dir"] = e.is_dir;
  v["modified"] = e.modified;
  v["size"] = e.size;
  return v;
}

OrderedValue to_json(const DirectoryTree& t) {
  OrderedValue v = OrderedValue::object();
  v["current_path"] = t.current_path;
  v["current_name"] = t.current_name;
  v["entries"] = to_json(t.entries);
  v["has_parent"] = t.has_parent;
  // The key is set whether or not there is a parent, so the object has the same keys for each
  // folder.
  v["parent_path"] = common::json::optional_value<OrderedValue>(t.parent_path);
  return v;
}

// The keys and their order match the RecordTraits of PathSuggestion in the header; keep the two in
// step.
OrderedValue to_json(const PathSuggestion& s) {
  OrderedValue v = OrderedValue::object();
  v["name"] = s.name;
  v["path"] = s.path;
  v["is_dir"] = s.is_dir;
  v["display_path"] = s.display_path;
  v["source"] = s.source;
  return v;
}

OrderedValue to_json(const ContentSearchEntry& e) {
  OrderedValue v = OrderedValue::object();
  v["path"] = e.path;
  v["name"] = e.name;
  v["display_path"] = e.display_path;
  // Set even for a hit without a heading, as with parent_path.
  v["heading_path"] = common::json::optional_value<OrderedValue>(e.heading_path);
  v["line_start"] = e.line_start;
  v["line_end"] = e.line_end;
  v["preview"] = e.preview;
  v["score_reason"] = e.score_reason;
  return v;
}

OrderedValue to_json(const PathTypeReport& r) {
  OrderedValue v = OrderedValue::object();
  v["exists"] = r.exists;
  v["path_type"] = r.path_type;
  v["resolved_path"] = r.resolved_path;
  return v;
}

}  // namespace files
