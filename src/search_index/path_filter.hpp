// A pre-filter for the path search, so a query does not test every row of `files`.
//
// The path search matches `contains_folded(name, q) OR contains_folded(relative_path, q)`,
// with names, paths and q lower-cased alike (full Unicode mapping). So a row matches only when
// its folded name or relative path holds q's bytes, and with them every byte trigram of q.
// The scan stores, per trigram met in any row's folded name or relative path (deleted rows
// too), the ascending ids of those rows; the rows whose lists hold all of q's trigrams are the
// only ones the search has to test. The search still runs its own statement over them, so what
// it returns does not depend on the filter.
//
// The lists describe the `files` rows of one scan: they are written in the scan's
// transaction with that scan's time and highest file id, and a reader that finds either
// changed, or no lists at all (a database from before they existed), or lists of the older
// ASCII-only folding, ignores them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"

struct sqlite3;

namespace search_index {

// Replaces the stored lists with those of every row of `files`. Runs inside the scan's
// transaction, after the `workspaces` row got the scan's time and the rows were written.
common::Result<void> store_path_filter(sqlite3* db);

// The ids, ascending, of the `files` rows whose name or relative path may contain `folded`
// (the lower-cased query), or nullopt when the lists cannot narrow the search (none stored,
// stale, or a query shorter than three bytes).
common::Result<std::optional<std::vector<std::int64_t>>> path_candidates(sqlite3* db,
                                                                         std::string_view folded);

}  // namespace search_index
