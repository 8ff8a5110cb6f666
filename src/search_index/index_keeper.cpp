#include "search_index/index_keeper.hpp"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/huge_page_allocator.hpp"
#include "search_index/folder_watcher.hpp"
#include "search_index/rank.hpp"

namespace search_index {

using common::fail;
using common::Result;

namespace {

std::atomic<bool> g_watching{false};
std::atomic<bool> g_answer_once{false};

// Connections kept open per index between requests; more requests at once open more, and the
// surplus is closed as they end.
constexpr std::size_t kMaxIdleConnections = 16;

// Room for a one-shot search's heap, SQLite's page cache among it (at most 2.2 MB in use where
// measured, a common term at 1x and at 12x). Only the huge pages it touches are taken.
constexpr std::size_t kOneShotHeapBytes = std::size_t{8} << 20;

// A watch on the folder of `database`: every commit to it, from any process, writes its log
// there. Nullptr when there is none to be had, or when the database file is a link (its log
// would be written beside the link's target, out of sight).
std::unique_ptr<FolderWatcher> watch_database_folder(const std::filesystem::path& database) {
  struct stat st {};
  if (::lstat(database.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return nullptr;
  auto watch = FolderWatcher::create();
  if (!watch) return nullptr;
  watch->entering_folder(database.parent_path().string(), -1);
  if (watch->blind() || watch->empty()) return nullptr;
  return watch;
}

}  // namespace

// One per index database: the lock that orders its scans, its watcher and its idle connections.
class IndexKeeper : public std::enable_shared_from_this<IndexKeeper> {
 public:
  explicit IndexKeeper(std::string database) : database_(std::move(database)) {}

  // Valid until the thread's next call.
  static const std::shared_ptr<IndexKeeper>& of(const std::string& database) {
    // Keepers are never dropped, so a thread may keep the last one it was handed instead of
    // asking the map under its lock again (every status request looks its keeper up).
    thread_local std::string last_database;
    thread_local std::shared_ptr<IndexKeeper> last_keeper;
    if (last_keeper && last_database == database) return last_keeper;
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<IndexKeeper>> keepers;
    std::lock_guard lock(mutex);
    auto& keeper = keepers[database];
    if (!keeper) keeper = std::make_shared<IndexKeeper>(database);
    last_database = database;
    last_keeper = keeper;
    return last_keeper;
  }

  Result<IndexLease> lend(std::string_view root_text, const sandbox::RootFolder* boundary) {
    std::unique_ptr<SearchIndex> index;
    {
      std::lock_guard lock(pool_mutex_);
      if (!idle_.empty()) {
        index = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!index) {
      auto opened = SearchIndex::open_workspace(root_text);
      if (!opened) return fail(opened.error());
      index = std::make_unique<SearchIndex>(std::move(*opened));
      read_only_.store(index->read_only());
      // Reads through a map of the file cost no copy out of the system's cache. A process that
      // lives on keeps its connections, so each maps the file once. (A connection per
      // operation, each mapping anew, cost more to unmap than it saved.) A process that answers
      // once reads into its page cache instead (answer_once).
      if (!g_answer_once.load())
        sqlite3_exec(index->connection(), "PRAGMA mmap_size = 1073741824", nullptr, nullptr,
                     nullptr);
    }
    // Its root was resolved from the text when it was opened, perhaps through a link swapped in
    // meanwhile: such a connection is closed, not kept for the next request.
    if (boundary)
      if (auto inside = boundary->holds(index->root()); !inside) return fail(inside.error());
    return IndexLease(shared_from_this(), std::move(index));
  }

  void give_back(std::unique_ptr<SearchIndex> index) {
    // A connection left inside a transaction by a failure is not reused.
    if (!sqlite3_get_autocommit(index->connection())) return;
    // A process that answers once keeps its connection to its end, where the kernel drops its
    // locks: closing it (unlocking, unmapping the log's shared index, freeing the schema) took
    // 0.3-0.4 ms of every search here, before its answer was printed.
    if (!g_watching.load() && !g_answer_once.load()) return;
    std::lock_guard lock(pool_mutex_);
    if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(index));
  }

  // A request that arrives while a check (and the scan it calls for) is under way waits for
  // it and answers from it, rather than walking the workspace again after it: under a steady
  // stream of changes every request would otherwise queue for a scan of its own.
  // With `answer`, a check that finds the disk as stored may run it beside its walk, and then
  // puts what it returned in `answered`.
  Result<void> bring_in_line(SearchIndex& index, Freshness fresh, const Answer* answer = nullptr,
                             std::optional<Result<void>>* answered = nullptr) {
    std::shared_ptr<Round> round;
    {
      std::unique_lock lock(round_mutex_);
      // A round that may end without scanning a never-scanned index cannot stand in for one
      // that must scan it.
      round_ended_.wait(lock, [&] { return !round_ || covers(round_->fresh, fresh); });
      if (round_) {
        round = round_;
        round_ended_.wait(lock, [&] { return round->done; });
        return round->result;
      }
      round = round_ = std::make_shared<Round>(fresh);
    }
    auto result = check_and_scan(index, fresh, answer, answered);
    {
      std::lock_guard lock(round_mutex_);
      round->result = result;
      round->done = true;
      round_.reset();
    }
    round_ended_.notify_all();
    return result;
  }

  Result<void> check_and_scan(SearchIndex& index, Freshness fresh, const Answer* answer,
                              std::optional<Result<void>>* answered) {
    std::lock_guard lock(scan_mutex_);
    auto scanned = index.has_been_scanned();
    // A failed question counts as "never scanned", which a scan answers.
    const bool was_scanned = scanned && *scanned;
    if (!was_scanned && fresh == Freshness::if_scanned) return {};

    if (g_watching.load() && !watcher_ && !watcher_failed_) {
      watcher_ = FolderWatcher::create();
      watcher_failed_ = !watcher_;
      in_line_ = false;
    }
    if (watcher_ && !watcher_->blind()) {
      const bool changed = watcher_->drain();
      if (in_line_ && !changed && was_scanned) return {};
      in_line_ = false;
      auto refreshed = index.refresh(watcher_.get());
      if (!refreshed) return fail(refreshed.error());
      watcher_->forget_unwalked();
      in_line_ = true;
      return {};
    }
    if (was_scanned) {
      // The answer is worked out while the walk looks at the disk, from the snapshot the walk
      // compares it with; it is kept only when the disk is as stored.
      std::optional<Result<void>> speculative;
      const std::function<void()> alongside = [&] { speculative = (*answer)(index); };
      bool rows_kept = false;
      auto matches = index.scanned_matches_disk(answer ? &alongside : nullptr, &rows_kept);
      if (!matches) return fail(matches.error());
      // Without the check's rows kept as one blob (a database made before them, or last written
      // by an older build), one scan keeps them for the checks after it.
      if (*matches && (rows_kept || !index.walk_rows_missing())) {
        if (answered) *answered = std::move(speculative);
        return {};
      }
    }
    // Mapped, the pages a scan writes and reads again would count against a one-shot
    // command's memory (its first scan's peak doubled); the map is for answering.
    if (!g_watching.load())
      sqlite3_exec(index.connection(), "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
    auto refreshed = index.refresh(nullptr);
    if (!refreshed) return fail(refreshed.error());
    return {};
  }

  bool read_only() const { return read_only_.load(); }

  Result<IndexStatus> status(std::string_view root_text) {
    auto lease = lend(root_text, nullptr);
    if (!lease) return fail(lease.error());
    std::lock_guard lock(status_mutex_);
    // Moved before the events are read: a question that then finds the queue empty also finds
    // the round moved on, and does not take an answer read before this one.
    const std::uint64_t round = ++status_round_;
    FolderWatcher* watch = store_watch();
    if (watch && (*lease)->read_only()) watch = nullptr;
    if (watch) {
      watch->drain();
      if (watch->empty()) watch = nullptr;  // the folder went away
    }
    // Kept only when read with no commit half done: one whose log was written (and its event
    // read just now) before it showed would be missing from the answer, with nothing queued
    // to tell.
    if (watch) {
      if (auto settled = (*lease)->status_between_commits()) {
        known_.store(std::make_shared<const KnownStatus>(KnownStatus{round, *settled, watch}));
        return std::move(*settled);
      }
    }
    known_.store(nullptr);
    return (*lease)->status();
  }

  std::optional<IndexStatus> known_status() const {
    const std::shared_ptr<const KnownStatus> known = known_.load();
    // Nothing written to the database's folder since the events before it were read, and no
    // other reading of them begun since (it would have taken what was queued).
    if (!known || known->watch->pending() || status_round_.load() != known->round)
      return std::nullopt;
    return known->status;
  }

  Result<void> rebuild(SearchIndex& index) {
    std::lock_guard lock(scan_mutex_);
    in_line_ = false;  // the next request scans again and watches every folder
    return index.rebuild_index();
  }

 private:
  // One check of the disk (and the scan it called for) and its outcome, shared by the requests
  // that arrive while it runs.
  struct Round {
    explicit Round(Freshness f) : fresh(f) {}
    Freshness fresh;
    bool done = false;
    Result<void> result;
  };
  static bool covers(Freshness running, Freshness asked) {
    return running == asked || running == Freshness::current;
  }

  // The status last read, and the watch whose queue was read just before.
  struct KnownStatus {
    std::uint64_t round = 0;
    IndexStatus status;
    const FolderWatcher* watch = nullptr;
  };

  FolderWatcher* store_watch() {
    if (!g_watching.load()) return nullptr;
    if (!store_watch_ && !store_watch_failed_) {
      store_watch_ = watch_database_folder(database_);
      store_watch_failed_ = !store_watch_;
    }
    return store_watch_.get();
  }

  const std::string database_;

  std::mutex round_mutex_;
  std::condition_variable round_ended_;
  std::shared_ptr<Round> round_;  // the round under way
  std::mutex scan_mutex_;         // held for a whole check or scan
  std::unique_ptr<FolderWatcher> watcher_;
  bool watcher_failed_ = false;
  bool in_line_ = false;  // a scan with the watcher complete, and nothing reported since
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<SearchIndex>> idle_;
  std::atomic<bool> read_only_{false};  // as the last connection opened found the database
  // Status answers: one reading at a time; the watch lives as long as the keeper, since
  // questions may still hold it.
  std::mutex status_mutex_;
  std::unique_ptr<FolderWatcher> store_watch_;
  bool store_watch_failed_ = false;
  std::atomic<std::uint64_t> status_round_{0};
  std::atomic<std::shared_ptr<const KnownStatus>> known_;
};

IndexLease::IndexLease(std::shared_ptr<IndexKeeper> keeper, std::unique_ptr<SearchIndex> index)
    : keeper_(std::move(keeper)), index_(std::move(index)) {}
IndexLease::IndexLease(IndexLease&&) noexcept = default;
IndexLease& IndexLease::operator=(IndexLease&& other) noexcept {
  if (this != &other) {
    if (keeper_ && index_) keeper_->give_back(std::move(index_));
    keeper_ = std::move(other.keeper_);
    index_ = std::move(other.index_);
  }
  return *this;
}
IndexLease::~IndexLease() {
  if (keeper_ && index_) keeper_->give_back(std::move(index_));
}

namespace {

Result<IndexLease> lend_and_answer(std::string_view root_text, Freshness fresh,
                                   const sandbox::RootFolder* boundary, const Answer* answer) {
  auto database = SearchIndex::database_path(root_text);
  if (!database) return fail(database.error());
  auto keeper = IndexKeeper::of(database->string());
  auto lease = keeper->lend(root_text, boundary);
  if (!lease) return fail(lease.error());
  std::optional<Result<void>> answered;
  if (fresh != Freshness::as_stored) {
    // An index that cannot be written answers from its last scan; without one it has nothing.
    if ((*lease)->read_only()) {
      auto scanned = (*lease)->has_been_scanned();
      if (fresh == Freshness::current && !(scanned && *scanned))
        return fail(sqlite3_errstr(SQLITE_READONLY));
    } else if (auto done = keeper->bring_in_line(**lease, fresh, answer, &answered); !done) {
      return fail(done.error());
    }
  }
  if (answer && !answered) answered = (*answer)(**lease);
  if (answered && !*answered) return fail(answered->error());
  return lease;
}

}  // namespace

Result<IndexLease> lend_index(std::string_view root_text, Freshness fresh,
                              const sandbox::RootFolder* boundary) {
  return lend_and_answer(root_text, fresh, boundary, nullptr);
}

Result<IndexLease> lend_index(std::string_view root_text, Freshness fresh,
                              const sandbox::RootFolder* boundary, const Answer& answer) {
  return lend_and_answer(root_text, fresh, boundary, &answer);
}

Result<IndexStatus> index_status(std::string_view root_text) {
  auto database = SearchIndex::database_path(root_text);
  if (!database) return fail(database.error());
  return IndexKeeper::of(database->string())->status(root_text);
}

std::optional<IndexStatus> known_index_status(std::string_view root_text) {
  if (!g_watching.load()) return std::nullopt;
  auto database = SearchIndex::database_path(root_text);
  if (!database) return std::nullopt;
  return IndexKeeper::of(database->string())->known_status();
}

bool answers_read_only(std::string_view root_text) {
  auto database = SearchIndex::database_path(root_text);
  return database && IndexKeeper::of(database->string())->read_only();
}

Result<IndexLease> rebuild_index(std::string_view root_text) {
  auto database = SearchIndex::database_path(root_text);
  if (!database) return fail(database.error());
  auto keeper = IndexKeeper::of(database->string());
  auto lease = keeper->lend(root_text, nullptr);
  if (!lease) return fail(lease.error());
  if (auto done = keeper->rebuild(**lease); !done) return fail(done.error());
  return lease;
}

void watch_workspaces() {
  g_watching.store(true);
  detail::keep_column_sizes();
}

void answer_once() {
  g_answer_once.store(true);
  common::huge_pages::start_heap_on_huge_pages(kOneShotHeapBytes);
}

}  // namespace search_index
