// The freshness check of a one-shot command: whether every folder and document below the root
// is as the index stored it, by reading metadata only.
//
// The stored rows are read once into one array in walk order (names compared byte by byte, a
// folder's contents right after it), from the blob each scan keeps in `stored_walk` (or, without
// one, from `files` and `file_stamps`), so each folder's stored contents are one stretch of it.
// A folder whose stamp is still the sure one the last scan took before listing it holds the
// names stored, so it is not listed, nor even opened: each row below it is looked up by its
// path beneath the root, without following a final link, on a few threads that take the rows
// a part at a time as they are read. The root, and each folder whose stamp does not vouch for its
// names, is listed and its listing merged in order against its stored contents, each entry looked
// up relative to the open folder; so is the folder of a row that is not what it says (gone, a
// link). The first difference stops every thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "sandbox/root_folder.hpp"

struct sqlite3;

namespace search_index {

enum class FreshWalk {
  matches,
  differs,
  // Something the check does not handle (a link to a folder, a name that is not UTF-8 or holds
  // a backslash): the ordered walk has to decide.
  undecided,
};

// With `alongside`, the calling thread runs it once the stored rows are read and the walk's
// helper threads have started (none for a small workspace: it then runs first), and walks
// after it. `rows_kept` is set when the stored rows came from `stored_walk`. A helper may
// still hold `root` for a moment after the answer.
common::Result<FreshWalk> fresh_walk(sqlite3* db, std::shared_ptr<const sandbox::RootFolder> root,
                                     const std::function<void()>* alongside = nullptr,
                                     bool* rows_kept = nullptr);

// For tests: while `hold` is set, each helper thread of a check stops inside the first task it
// takes until the check has answered, and the calling thread waits until one does before it
// walks, so it has to do that task again itself. Returns how many tasks helpers held since the
// last call.
std::size_t hold_walk_helpers_for_testing(bool hold);

// Makes `stored_walk` and the triggers that empty it with any write to `files` or
// `file_stamps`, where they are missing.
common::Result<void> make_walk_rows_table(sqlite3* db);
// An SQL expression true when the database lacks some of them.
std::string walk_rows_schema_missing_sql();
// Empties `stored_walk` and drops its triggers, for a transaction about to write every row
// (fired per row, they cost a tenth of a first scan); it makes them again before it ends.
common::Result<void> lift_walk_row_triggers(sqlite3* db);

// Keeps the rows the check reads in `stored_walk`, when a write to `files` or `file_stamps`
// dropped them (or none were kept yet), for the check to read as one blob; true when it wrote
// them. Called by a scan after its last write to those tables, in its transaction. A failure
// keeps none.
common::Result<bool> store_walk_rows(sqlite3* db);

// True when `stored_walk` is there but holds no rows this build reads.
bool walk_rows_missing(sqlite3* db);

}  // namespace search_index
