#include "search_index/chunk_scan.hpp"

#include "common/case_fold.hpp"

namespace search_index::detail {

common::Result<void> for_each_substring_match(
    sqlite3* db, const std::vector<std::string>& terms,
    const std::function<bool(const ChunkRow&)>& admit,
    const std::function<bool(const ChunkRow&)>& visit) {
  auto stmt = sql::Statement::prepare(
      db,
      "SELECT f.absolute_path, f.name, f.relative_path, c.heading_path, c.line_start, "
      "c.line_end, f.modified_time, c.chunk_text "
      "FROM files f JOIN chunks c ON c.file_id = f.id "
      "WHERE f.deleted = 0 ORDER BY f.relative_path, c.line_start");
  if (!stmt) return common::fail(stmt.error());

  // Reused across rows so the pass allocates only when a text outgrows them.
  std::string folded_text, folded_heading, folded_path;
  std::vector<char> found(terms.size());
  while (true) {
    auto more = stmt->step();
    if (!more) return common::fail(more.error());
    if (!*more) return {};
    ChunkRow row;
    row.absolute_path = column_view(*stmt, 0);
    row.name = column_view(*stmt, 1);
    row.relative_path = column_view(*stmt, 2);
    row.heading_path = column_optional_view(*stmt, 3);
    row.line_start = column_unsigned(*stmt, 4);
    row.line_end = column_unsigned(*stmt, 5);
    row.modified_time = column_unsigned(*stmt, 6);
    if (!admit(row)) continue;

    // Heading and path are short: test them first and fold the chunk text only when some term
    // is still missing.
    common::to_lower_into(folded_path, row.relative_path);
    common::to_lower_into(folded_heading, row.heading_path.value_or(std::string_view()));
    bool all = true;
    for (std::size_t i = 0; i < terms.size(); ++i) {
      found[i] = folded_path.find(terms[i]) != std::string::npos ||
                 folded_heading.find(terms[i]) != std::string::npos;
      all = all && found[i];
    }
    row.text = column_view(*stmt, 7);
    if (!all) {
      common::to_lower_into(folded_text, row.text);
      all = true;
      for (std::size_t i = 0; i < terms.size(); ++i) {
        if (!found[i] && folded_text.find(terms[i]) == std::string::npos) {
          all = false;
          break;
        }
      }
    }
    if (!all) continue;
    if (!visit(row)) return {};
  }
}

}  // namespace search_index::detail
