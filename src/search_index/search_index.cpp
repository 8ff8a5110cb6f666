#include "search_index/search_index.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/app_data.hpp"
#include "common/fnv.hpp"
#include "common/huge_page_allocator.hpp"
#include "common/io_error.hpp"
#include "sandbox/sandbox.hpp"
#include "search_index/fresh_walk.hpp"
#include "search_index/rank.hpp"
#include "search_index/snippet.hpp"

namespace fs = std::filesystem;

namespace search_index {

using common::fail;
using common::Result;

namespace {

// How long a connection waits for a lock another connection holds.
constexpr std::chrono::milliseconds kBusyTimeout(5000);

// Every object of the schema; when all exist the CREATE statements are skipped, which keeps an
// open of an existing database to two small statements (it runs for every index operation).
constexpr const char* kSchemaObjectsSql =
    "SELECT count(*) FROM sqlite_master WHERE name IN ('workspaces', 'files', 'idx_files_name', "
    "'file_search', 'chunks', 'idx_chunks_file_id', 'chunk_search', 'file_stamps', "
    "'chunk_search_source')";
constexpr int kSchemaObjectCount = 9;

// Index changes made later, and only for speed: a database without them (made before, or one
// that cannot be written) still answers. The status counts read the index on `deleted`; an
// index on `relative_path` beside the one its UNIQUE constraint makes cost every insert twice.
constexpr const char* kDeletedIndexSql =
    "CREATE INDEX IF NOT EXISTS idx_files_deleted ON files(deleted)";
constexpr const char* kDropPathIndexSql = "DROP INDEX IF EXISTS idx_files_relative_path";
// The heads of common terms (rank.hpp) and the state of the full-text index they belong to.
constexpr const char* kChunkHeadsSql = R"sql(
CREATE TABLE IF NOT EXISTS chunk_heads (
  term TEXT PRIMARY KEY,
  matches INTEGER NOT NULL,
  head BLOB NOT NULL,
  rest BLOB NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS chunk_heads_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  state BLOB NOT NULL
);
)sql";

constexpr const char* kCreateSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  root_path TEXT NOT NULL,
  schema_version INTEGER NOT NULL,
  last_scan_time INTEGER
);
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY,
  relative_path TEXT NOT NULL UNIQUE,
  absolute_path TEXT NOT NULL,
  name TEXT NOT NULL,
  is_dir INTEGER NOT NULL,
  size INTEGER NOT NULL,
  modified_time INTEGER NOT NULL,
  content_hash TEXT,
  indexed_time INTEGER NOT NULL,
  deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_files_name ON files(name);
CREATE VIRTUAL TABLE IF NOT EXISTS file_search USING fts5(name, relative_path);
CREATE TABLE IF NOT EXISTS chunks (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL,
  byte_start INTEGER NOT NULL,
  byte_end INTEGER NOT NULL,
  line_start INTEGER NOT NULL,
  line_end INTEGER NOT NULL,
  heading_path TEXT,
  chunk_text_hash TEXT,
  chunk_text TEXT NOT NULL
);
-- Each scan deletes a document's chunks by file_id; without this index that is a full table
-- scan per document and the whole scan turns quadratic.
CREATE INDEX IF NOT EXISTS idx_chunks_file_id ON chunks(file_id);
-- What a document's metadata was when it was last read: a scan reads again only the documents
-- whose stamp differs. `sure` is 0 for a stamp taken so soon after the change that a second
-- change could still leave it equal. A folder's is taken before it is listed: while it holds,
-- the folder's names are those listed.
-- What the full-text table indexes, read from the chunk rows themselves (the table keeps no
-- copy of the text): the chunk's text, its heading and its document's relative path, which
-- never changes for a files row.
CREATE VIEW IF NOT EXISTS chunk_search_source AS
  SELECT c.id AS id, c.chunk_text AS chunk_text, c.heading_path AS heading,
         f.relative_path AS path_context
  FROM chunks c JOIN files f ON f.id = c.file_id;
CREATE TABLE IF NOT EXISTS file_stamps (
  file_id INTEGER PRIMARY KEY,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  sure INTEGER NOT NULL
);
)sql";

// Switching a new database to the write-ahead log writes its header from inside a read
// transaction, and SQLite refuses that at once, without the busy handler, when another
// connection switches it at the same moment. So the switch is retried here for as long as the
// busy handler would have waited. A database already in WAL mode needs no write.
Result<void> set_wal_mode(sqlite3* db) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    auto wal = sql::exec(db, "PRAGMA journal_mode = WAL");
    if (wal || (sqlite3_errcode(db) & 0xff) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() + pause > deadline)
      return wal;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

Result<bool> schema_present(sqlite3* db) {
  auto present = sql::Statement::prepare(db, kSchemaObjectsSql);
  if (!present) return fail(present.error());
  auto row = present->step();
  if (!row) return fail(row.error());
  return *row && present->column_int64(0) == kSchemaObjectCount;
}

// A database made before chunk texts were stored gains the column.
constexpr const char* kMigrationSql =
    "ALTER TABLE chunks ADD COLUMN chunk_text TEXT NOT NULL DEFAULT ''";

// The table and its triggers together or not at all.
void add_stored_walk(sqlite3* db) {
  auto transaction = sql::Transaction::begin(db, sql::Transaction::Immediate);
  if (transaction && make_walk_rows_table(db)) (void)transaction->commit();
}

// Brings a database made before the later index changes in line, without waiting for a scan
// that holds the write lock (the next open tries again).
void update_indexes(sqlite3* db) {
  auto stale = sql::Statement::prepare(
      db,
      "SELECT NOT EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'idx_files_deleted'), "
      "EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'idx_files_relative_path'), "
      "NOT EXISTS (SELECT 1 FROM pragma_table_info('chunks') WHERE name = 'chunk_text'), "
      "NOT EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'chunk_heads_state'), " +
          walk_rows_schema_missing_sql());
  if (!stale) return;
  auto row = stale->step();
  if (!row || !*row) return;
  const bool add_deleted = stale->column_int64(0) != 0, drop_path = stale->column_int64(1) != 0,
             add_text = stale->column_int64(2) != 0, add_heads = stale->column_int64(3) != 0,
             add_walk = stale->column_int64(4) != 0;
  stale->reset();
  // Without its column the database cannot be read: this one waits for the write lock.
  if (add_text) sqlite3_exec(db, kMigrationSql, nullptr, nullptr, nullptr);
  if (!add_deleted && !drop_path && !add_heads && !add_walk) return;
  sqlite3_busy_timeout(db, 0);
  if (add_deleted) sqlite3_exec(db, kDeletedIndexSql, nullptr, nullptr, nullptr);
  if (drop_path) sqlite3_exec(db, kDropPathIndexSql, nullptr, nullptr, nullptr);
  if (add_heads) sqlite3_exec(db, kChunkHeadsSql, nullptr, nullptr, nullptr);
  if (add_walk) add_stored_walk(db);
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
}

// Databases made before the full-text table read its text from `chunks` hold a second copy of
// every chunk text in it. Its index is made again from the chunk rows, in the transaction that
// makes the rest of the schema.
Result<void> move_text_out_of_full_text_table(sqlite3* db) {
  auto layout = sql::Statement::prepare(
      db, "SELECT sql FROM sqlite_master WHERE name = 'chunk_search' AND sql LIKE '%content=%'");
  if (!layout) return fail(layout.error());
  auto current = layout->step();
  if (!current) return fail(current.error());
  if (*current) return {};
  layout->reset();
  // The index is made from `chunk_text`, which the oldest databases still lack.
  sqlite3_exec(db, kMigrationSql, nullptr, nullptr, nullptr);
  if (auto r = sql::exec(db, "DROP TABLE chunk_search"); !r) return r;
  if (auto r = sql::exec(db, kCreateChunkSearch); !r) return r;
  return sql::exec(db, "INSERT INTO chunk_search (chunk_search) VALUES ('rebuild')");
}

Result<void> run_schema_batch(sqlite3* db) {
  // For a new database only (an existing one keeps its own): chunk rows of up to 4000 bytes
  // filled 4 KiB pages half the time, the rest of a row going to an overflow page.
  const std::string page_size = "PRAGMA page_size = " + std::to_string(SearchIndex::kPageBytes);
  sqlite3_exec(db, page_size.c_str(), nullptr, nullptr, nullptr);
  if (auto wal = set_wal_mode(db); !wal) return wal;
  // The check's statement is finished before anything is written: a write attempted while it
  // still holds its read snapshot is refused at once when another connection wrote meanwhile,
  // without waiting in the busy handler.
  auto present = schema_present(db);
  if (!present) return fail(present.error());
  if (*present) {
    update_indexes(db);
    return {};
  }
  // The write lock is taken up front (waiting for other connections that make the schema at
  // the same moment), so the batch never has to upgrade a read.
  auto transaction = sql::Transaction::begin(db, sql::Transaction::Immediate);
  if (!transaction) return fail(transaction.error());
  if (auto made = sql::exec(db, kCreateSchemaSql); !made) return made;
  // Fails, meaning nothing, where the column is there.
  sqlite3_exec(db, kMigrationSql, nullptr, nullptr, nullptr);
  if (auto made = sql::exec(db, kCreateChunkSearch); !made) return made;
  if (auto made = sql::exec(db, kDeletedIndexSql); !made) return made;
  if (auto dropped = sql::exec(db, kDropPathIndexSql); !dropped) return dropped;
  if (auto made = sql::exec(db, kChunkHeadsSql); !made) return made;
  if (auto walk = make_walk_rows_table(db); !walk) return walk;
  if (auto moved = move_text_out_of_full_text_table(db); !moved) return moved;
  return transaction->commit();
}

// SQLite's memory statistics put one process-wide mutex around every allocation, which
// serialises connections that run side by side (remote requests on the blocking pool).
// It must be switched off before SQLite initialises, so once, before the first open.
//
// Every operation opens and drops a connection, which mallocs and frees its page cache (about
// a megabyte for a search); keeping that memory in the heap makes parallel operations scale.
void configure_sqlite_once() {
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    common::huge_pages::keep_freed_heap();
    return true;
  }();
  (void)configured;
}

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

Result<fs::path> SearchIndex::database_path(std::string_view root_text) {
  auto app_data = common::app_data_dir();
  if (!app_data) return fail(app_data.error());
  return *app_data / "search-index" / (hex(common::fnv1a64(root_text)) + ".sqlite");
}

namespace {

// Failures that say the database may be read but not written: a read-only file or folder.
bool is_read_only_failure(int code) {
  code &= 0xff;
  return code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_PERM;
}

Result<sql::Connection> open_connection(const std::string& name, int flags) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  sql::Connection db(raw);
  if (rc != SQLITE_OK) {
    if (!raw) return fail(sqlite3_errstr(rc));
    return fail(sql::error_text(raw));
  }
  sqlite3_busy_timeout(raw, static_cast<int>(kBusyTimeout.count()));
  sqlite3_extended_result_codes(raw, 1);
  detail::register_functions(raw);
  auto fts5 = sql::fts5_interface(raw);
  if (!fts5) return fail(fts5.error());
  if (auto snippets = detail::register_chunk_snippet(*fts5); !snippets)
    return fail(snippets.error());
  if (auto rank = detail::register_chunk_rank(*fts5); !rank) return fail(rank.error());
  return db;
}

// The database opened for reading only, when its folder or file may not be written. A log in
// write-ahead mode needs its shared-memory file, which a read-only folder may not hold: the
// file is then read as it stands (scans empty the log as they end).
std::optional<sql::Connection> open_read_only(const fs::path& path) {
  std::string uri = "file:";
  for (const char c : path.native()) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  for (const char* query : {"?mode=ro", "?immutable=1"}) {
    auto db = open_connection(uri + query, SQLITE_OPEN_READONLY);
    if (!db) continue;
    if (auto present = schema_present(db->get()); present && *present) return std::move(*db);
  }
  return std::nullopt;
}

}  // namespace

Result<SearchIndex> SearchIndex::open_workspace(std::string_view root_text) {
  auto path = database_path(root_text);
  if (!path) return fail(path.error());

  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  // A read-only data folder may still hold the index.
  if (ec && ::access(path->c_str(), R_OK) != 0) return fail(common::io_error_text(ec));

  auto root = sandbox::canonicalize_existing(fs::path(std::string(root_text)));
  if (!root) return fail(root.error());

  configure_sqlite_once();
  auto db = open_connection(path->native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  int code = db ? SQLITE_OK : SQLITE_CANTOPEN;
  if (db) {
    sqlite3* raw = db->get();
    // Most operations only read. A connection that checkpoints as it closes takes the
    // database's pending lock for a moment, and every connection opening meanwhile is refused
    // and waits in the busy handler (a millisecond at least). Scans empty the log themselves
    // (fold_log), so only a connection that scanned checkpoints on close.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (auto schema = run_schema_batch(raw); schema) {
      const bool read_only = sqlite3_db_readonly(raw, "main") == 1;
      return SearchIndex(std::move(*root), std::move(*db), read_only);
    } else {
      code = sqlite3_extended_errcode(raw);
      db = fail(schema.error());
    }
  }
  if (is_read_only_failure(code) && ::access(path->c_str(), R_OK) == 0) {
    if (auto read_only = open_read_only(*path))
      return SearchIndex(std::move(*root), std::move(*read_only), true);
  }
  return fail(db.error());
}

void SearchIndex::fold_log() {
  sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

Result<IndexStatus> SearchIndex::status() const {
  // Asked on every status request: prepared once for the connection's life.
  if (!data_version_) {
    auto prepared = sql::Statement::prepare(db_.get(), "PRAGMA data_version", true);
    if (!prepared) return fail(prepared.error());
    data_version_ = std::move(*prepared);
  }
  // The pragma's statement stays open until the counts are read, so they come from the
  // snapshot its version names; reset on every way out, which ends that read.
  sql::Statement& version = *data_version_;
  struct Reset {
    sql::Statement& statement;
    ~Reset() { statement.reset(); }
  } reset{version};
  auto row = version.step();
  if (!row) return fail(row.error());
  const std::int64_t data_version = version.column_int64(0);
  const std::int64_t own_changes = sqlite3_total_changes64(db_.get());
  if (known_status_ && known_status_->data_version == data_version &&
      known_status_->own_changes == own_changes)
    return known_status_->status;
  auto status = read_status();
  if (!status) return status;
  known_status_ = KnownStatus{data_version, own_changes, *status};
  return status;
}

std::optional<IndexStatus> SearchIndex::status_between_commits() const {
  sqlite3* db = db_.get();
  sqlite3_busy_timeout(db, 0);
  auto held = sql::Transaction::begin(db, sql::Transaction::Immediate);
  sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
  if (!held) return std::nullopt;
  auto status = this->status();  // the transaction rolls back as it goes
  if (!status) return std::nullopt;
  return std::move(*status);
}

Result<IndexStatus> SearchIndex::read_status() const {
  IndexStatus status;
  status.source = "sqlite-metadata";
  auto last =
      sql::Statement::prepare(db_.get(), "SELECT last_scan_time FROM workspaces WHERE id = 1");
  if (!last) return fail(last.error());
  auto row = last->step();
  if (!row) return fail(row.error());
  if (!*row) {
    status.state = "missing";
  } else {
    status.state = "ready";
    int type = last->column_type(0);
    if (type != SQLITE_INTEGER) {
      const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
      return fail(std::string("Invalid column type ") + names[type] +
                  " at index: 0, name: last_scan_time");
    }
    std::int64_t value = last->column_int64(0);
    if (value < 0) return fail("Integer " + std::to_string(value) + " out of range at index 0");
    status.last_scan_time = static_cast<std::uint64_t>(value);
  }

  // Live rows are all rows less the others; `deleted` holds 0 or 1, and any other value is
  // counted apart so that neither count takes it.
  auto count = sql::Statement::prepare(
      db_.get(),
      "SELECT (SELECT count(*) FROM files), (SELECT count(*) FROM files WHERE deleted = 1), "
      "(SELECT count(*) FROM files WHERE deleted < 0 OR deleted > 1)");
  if (!count) return fail(count.error());
  auto counted = count->step();
  if (!counted) return fail(counted.error());
  status.stale_count = count->column_int64(1);
  status.file_count = count->column_int64(0) - status.stale_count - count->column_int64(2);
  return status;
}

Result<bool> SearchIndex::has_been_scanned() const {
  auto query = sql::Statement::prepare(db_.get(), "SELECT 1 FROM workspaces WHERE id = 1");
  if (!query) return fail(query.error());
  return query->step();
}

}  // namespace search_index
