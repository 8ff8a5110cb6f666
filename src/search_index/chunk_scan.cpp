#include "search_index/chunk_scan.hpp"

#include "common/case_fold.hpp"
#include "search_index/gram_filter.hpp"

namespace search_index::detail {

namespace {

constexpr const char* kRowColumns =
    "SELECT f.absolute_path, f.name, f.relative_path, c.heading_path, c.line_start, "
    "c.line_end, f.modified_time, c.chunk_text FROM files f JOIN chunks c ON c.file_id = f.id ";

// Tests rows against the terms, with buffers reused across rows so the pass allocates only when
// a text outgrows them.
class Matcher {
 public:
  explicit Matcher(const std::vector<std::string>& terms) : terms_(terms), found_(terms.size()) {}

  // Whether every term is in the row's text, heading or relative path.
  bool matches(const ChunkRow& row) {
    // Heading and path are short: test them first and fold the chunk text only when some term
    // is still missing.
    common::to_lower_into(path_, row.relative_path);
    common::to_lower_into(heading_, row.heading_path.value_or(std::string_view()));
    bool all = true;
    for (std::size_t i = 0; i < terms_.size(); ++i) {
      found_[i] = path_.find(terms_[i]) != std::string::npos ||
                  heading_.find(terms_[i]) != std::string::npos;
      all = all && found_[i];
    }
    if (all) return true;
    common::to_lower_into(text_, row.text);
    for (std::size_t i = 0; i < terms_.size(); ++i)
      if (!found_[i] && text_.find(terms_[i]) == std::string::npos) return false;
    return true;
  }

 private:
  const std::vector<std::string>& terms_;
  std::vector<char> found_;
  std::string text_, heading_, path_;
};

ChunkRow read_row(const sql::Statement& stmt) {
  ChunkRow row;
  row.absolute_path = column_view(stmt, 0);
  row.name = column_view(stmt, 1);
  row.relative_path = column_view(stmt, 2);
  row.heading_path = column_optional_view(stmt, 3);
  row.line_start = column_unsigned(stmt, 4);
  row.line_end = column_unsigned(stmt, 5);
  row.modified_time = column_unsigned(stmt, 6);
  return row;  // the text is read only for rows that `admit` accepts
}

}  // namespace

ReadSnapshot::ReadSnapshot(sqlite3* db) : db_(db) {
  active_ = sqlite3_exec(db_, "SAVEPOINT search_read", nullptr, nullptr, nullptr) == SQLITE_OK;
}

ReadSnapshot::~ReadSnapshot() {
  // A search may have written a term's head (rank.hpp): a commit that fails (a full disk) must
  // not leave the connection inside the transaction, holding the write lock.
  if (active_ && sqlite3_exec(db_, "RELEASE search_read", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

common::Result<void> for_each_substring_match(sqlite3* db, const std::vector<std::string>& terms,
                                              const std::function<bool(const ChunkRow&)>& admit,
                                              const std::function<bool(const ChunkRow&)>& visit) {
  Matcher matcher(terms);
  auto candidates = gram_candidates(db, terms);
  if (!candidates) return common::fail(candidates.error());

  if (!*candidates) {
    // Every chunk of the workspace, in path and line order. A document's chunks are written in
    // line order, so their ids follow it: the (file_id, id) index gives them in order for each
    // document, where ordering by line_start sorted the whole corpus in a temporary B-tree.
    auto stmt = sql::Statement::prepare(
        db, std::string(kRowColumns) + "WHERE f.deleted = 0 ORDER BY f.relative_path, c.id");
    if (!stmt) return common::fail(stmt.error());
    while (true) {
      auto more = stmt->step();
      if (!more) return common::fail(more.error());
      if (!*more) return {};
      ChunkRow row = read_row(*stmt);
      if (!admit(row)) continue;
      row.text = column_view(*stmt, 7);
      if (matcher.matches(row) && !visit(row)) return {};
    }
  }

  // Only the chunks of the blocks the filter left; the blocks come in path and line order.
  auto fetch = sql::Statement::prepare(
      db, std::string(kRowColumns) +
              "WHERE c.id BETWEEN ?1 AND ?2 AND c.file_id = ?3 AND f.deleted = 0 ORDER BY c.id");
  if (!fetch) return common::fail(fetch.error());
  for (const GramBlock& block : **candidates) {
    fetch->reset();
    fetch->bind(1, block.first_chunk).bind(2, block.last_chunk).bind(3, block.file_id);
    while (true) {
      auto more = fetch->step();
      if (!more) return common::fail(more.error());
      if (!*more) break;
      ChunkRow row = read_row(*fetch);
      if (!admit(row)) continue;
      row.text = column_view(*fetch, 7);
      if (matcher.matches(row) && !visit(row)) return {};
    }
  }
  return {};
}

}  // namespace search_index::detail
