/*
 * Runs the desktop file commands against real temporary folders and compares their answers and
 * error texts with what is then on disk. The listing tests treat get_directory_entries as the
 * reference: the head and compact forms must agree with it entry by entry, mostly by comparing the
 * JSON text of both. HeadFixture and expect_first_rows carry the shared set-up and the comparison
 * for the head tests. The later tests cover reading, writing, creating, renaming and deleting,
 * with stress on links, pipes, missing paths and permissions. The last ones check how programs are
 * launched, first through a recording platform and then with real child processes.
 */
#include "common/json.hpp"
#include "files/file_operations.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "common/file_stamp.hpp"
#include "common/name_order.hpp"
#include "desktop/launch.hpp"
#include "desktop/system_commands.hpp"
#include "desktop_support.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

using namespace desktop;
using namespace files;
using testing_support::read_all;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the entries, so one comparison checks both which names are present and how
// they are sorted.
std::vector<std::string> entry_names(const DirectoryTree& tree) {
  std::vector<std::string> out;
  for (const auto& e : tree.entries) out.push_back(e.name);
  return out;
}

// ---- get_directory_entries, get_parent_path, resolve_path_type

TEST(GetDirectoryEntries, OrderHiddenNamesAndParent) {
  TempDir dir;
  // The expected names below leave this folder out, because its name starts with a dot.
  dir.mkdir(".git");
  dir.write("Zeta.md", "zz");
  dir.write("alpha.md", "a");
  dir.mkdir("Beta");
  // The final "/" is given on purpose: current_path returns it as passed, while current_name and
  // the entry paths must not be affected by it.
  auto tree = get_directory_entries(dir.path().string() + "/");
  ASSERT_TRUE(tree) << tree.error();
  // Folders lead, then files without regard to case. In plain byte order "Zeta.md" would come
  // before "alpha.md".
  EXPECT_EQ(entry_names(*tree), (std::vector<std::string>{"Beta", "alpha.md", "Zeta.md"}));
  EXPECT_EQ(tree->current_path, dir.path().string() + "/");
  EXPECT_EQ(tree->current_name, dir.path().filename().string());
  EXPECT_TRUE(tree->has_parent);
  EXPECT_EQ(tree->parent_path, dir.path().parent_path().string());
  EXPECT_EQ(tree->entries[0].path, (dir / "Beta").string());  // no doubled separator
  EXPECT_TRUE(tree->entries[0].is_dir);
  EXPECT_EQ(tree->entries[2].size, 2u);
  // Comparing the whole text also fixes the order of the JSON fields. The modified time is taken
  // from the entry itself, since the test cannot know it beforehand.
  EXPECT_EQ(common::json::compact(to_json(tree->entries[1])),
            R"({"name":"alpha.md","path":")" + (dir / "alpha.md").string() +
                R"(","is_dir":false,"modified":)" + std::to_string(tree->entries[1].modified) +
                R"(,"size":1})");
}

TEST(GetDirectoryEntries, RootAndFailures) {
  auto root = get_directory_entries("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->current_name, "/");
  EXPECT_FALSE(root->has_parent);
  // The absent parent has to appear as an explicit null in the JSON, not as a missing field.
  EXPECT_EQ(common::json::compact(to_json(*root)).find("\"parent_path\":null") != std::string::npos,
            true);

  TempDir dir;
  dir.write("file.md", "x");
  // A file, a missing path and an empty path all get the same message, so a caller cannot tell
  // them apart by the text.
  for (const std::string& bad :
       {(dir / "file.md").string(), (dir / "missing").string(), std::string()})
    EXPECT_EQ(get_directory_entries(bad).error(), kNotAFolderText) << bad;
}

TEST(GetDirectoryEntries, PreEpochTimeIsZeroAndRefusedListingIsEmpty) {
  TempDir dir;
  // The unprivileged call further down must be able to get through this folder, so that only
  // "closed" turns it away.
  desktop_testing::open_to_everyone(dir.path());
  dir.write("old.md", "x");
  // The two values are the access and the modification time. Both lie 86400 seconds, one day,
  // before 1970; the answer is held to 0 instead of wrapping round to a huge unsigned number.
  const timeval times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimes((dir / "old.md").c_str(), times), 0);
  auto tree = get_directory_entries(dir.path().string());
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->entries.at(0).modified, 0u);

  dir.mkdir("closed");
  // Owner-only rights shut out other users. The file written inside next makes sure that an empty
  // answer comes from the refusal and not from an empty folder.
  fs::permissions(dir / "closed", fs::perms::owner_all);
  dir.write("closed/secret.md", "x");
  const std::string closed = (dir / "closed").string();
  EXPECT_EQ(desktop_testing::as_unprivileged([&] {
              // Success and failure are both turned into a string, so a mismatch shows either the
              // number of entries or the error text.
              auto t = get_directory_entries(closed);
              return t ? "entries " + std::to_string(t->entries.size()) : t.error();
            }),
            "entries 0");
}

// Folders, files whose name, time and size orders all differ, and a link to a folder (a folder
// in the tree, its own time its place in the date order).
struct HeadFixture {
  TempDir dir;
  HeadFixture() {
    // AT_SYMLINK_NOFOLLOW stamps the link itself. Without it the time meant for "link-to-alpha"
    // would land on "alpha" and upset the date order of the folders.
    const auto at = [&](const std::string& name, long seconds) {
      const timespec times[2] = {{1'700'000'000 + seconds, 0}, {1'700'000'000 + seconds, 0}};
      EXPECT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
    };
    dir.mkdir("alpha");
    dir.mkdir("Beta");
    fs::create_directory_symlink(dir / "alpha", dir / "link-to-alpha");
    // The lengths set the size order: note-10 has 1 byte, Note-1 has 2, zeta 3 and note-9 4. By
    // name the order is Note-1, note-9, note-10, zeta.
    dir.write("note-10.md", "x");
    dir.write("note-9.md", "xxxx");
    dir.write("Note-1.md", "xx");
    dir.write("zeta.txt", "xxx");
    dir.write(".hidden.md", "x");
    // Times come last, since writing a file stamps it anew. By date the files run zeta, note-10,
    // Note-1, note-9. The hidden file needs no time, as it is not listed; that leaves seven
    // visible entries.
    for (auto [name, seconds] : {std::pair{"alpha", 10},
                                 {"Beta", 20},
                                 {"link-to-alpha", 5},
                                 {"note-10.md", 1},
                                 {"note-9.md", 3},
                                 {"Note-1.md", 2},
                                 {"zeta.txt", 0}})
      at(name, seconds);
  }
};

// One request and its expected rows. The key and direction decide which entries make the cut, but
// names holds them in the listing's order, so a descending case is not written in reverse.
struct HeadCase {
  SortKey key;
  SortDirection direction;
  std::size_t count;
  std::vector<std::string> names;
};

// Each case's first rows of `folder`: their names in the listing's order, and each entry as the
// whole listing answers it.
void expect_first_rows(const fs::path& folder, const std::vector<HeadCase>& cases) {
  // Read once for all cases, so the folder must not change while they run.
  const auto whole = get_directory_entries(folder.string());
  // A failed ASSERT returns from this helper only; the calling test carries on after it.
  ASSERT_TRUE(whole) << whole.error();
  for (const HeadCase& c : cases) {
    auto head = get_directory_head(folder.string(), c.key, c.direction, "en-US", c.count);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(entry_names(head->listing), c.names)
        << static_cast<int>(c.key) << " " << static_cast<int>(c.direction) << " " << c.count;
    // The total counts all visible entries, however few rows were asked for, and so holds for a
    // count of 0 too.
    EXPECT_EQ(head->total, whole->entries.size());
    for (const FileEntry& entry : head->listing.entries) {
      // Names are unique within a folder, so the name alone finds the matching entry.
      auto same = std::find_if(whole->entries.begin(), whole->entries.end(),
                               [&](const FileEntry& e) { return e.name == entry.name; });
      // Has to stop here when nothing was found, because the next line dereferences the iterator.
      ASSERT_NE(same, whole->entries.end());
      EXPECT_EQ(common::json::compact(to_json(entry)), common::json::compact(to_json(*same)));
    }
  }
}

TEST(GetDirectoryHead, FirstEntriesOfEachOrderInListingOrder) {
  HeadFixture f;
  // The link counts as a folder because its target is one. These three fill the first places under
  // any key, so a count of 5 leaves room for two files.
  const std::vector<std::string> folders = {"alpha", "Beta", "link-to-alpha"};
  const auto with = [&](std::vector<std::string> files) {
    std::vector<std::string> names = folders;
    names.insert(names.end(), files.begin(), files.end());
    return names;
  };
  // Choosing and ordering are separate steps. For size ascending with 5 rows, the two smallest
  // files are note-10 (1 byte) and Note-1 (2 bytes), yet they are expected as Note-1, note-10, the
  // listing's order. For date descending with 2 rows, Beta (20) and alpha (10) are chosen and
  // expected as alpha, Beta.
  expect_first_rows(f.dir.path(),
                    {
                        // Numbers by value, case ignored: "note-9" comes before "note-10".
                        {SortKey::Name, SortDirection::Asc, 5, with({"Note-1.md", "note-9.md"})},
                        // Folders first either way up.
                        {SortKey::Name, SortDirection::Desc, 2, {"Beta", "link-to-alpha"}},
                        {SortKey::Name, SortDirection::Desc, 4, with({"zeta.txt"})},
                        {SortKey::Date, SortDirection::Desc, 2, {"alpha", "Beta"}},
                        {SortKey::Date, SortDirection::Desc, 4, with({"note-9.md"})},
                        {SortKey::Date, SortDirection::Asc, 5, with({"note-10.md", "zeta.txt"})},
                        {SortKey::Size, SortDirection::Asc, 5, with({"Note-1.md", "note-10.md"})},
                        {SortKey::Size, SortDirection::Desc, 4, with({"note-9.md"})},
                        {SortKey::Name, SortDirection::Asc, 0, {}},
                    });
}

TEST(GetDirectoryHead, EnoughRowsAnswerTheWholeListing) {
  HeadFixture f;
  for (SortKey key : {SortKey::Name, SortKey::Date, SortKey::Size}) {
    // Seven is exactly the number of visible entries, so nothing is cut and neither key nor
    // direction may show in the answer. The empty locale must be accepted as well.
    auto head = get_directory_head(f.dir.path().string() + "/", key, SortDirection::Desc, "", 7);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(common::json::compact(to_json(head->listing)),
              common::json::compact(to_json(*get_directory_entries(f.dir.path().string() + "/"))));
  }
  EXPECT_EQ(get_directory_head((f.dir / "note-9.md").string(), SortKey::Name, SortDirection::Asc,
                               "en-US", 5)
                .error(),
            kNotAFolderText);
}

// Names the tree holds equal (case, accents) and equal sizes keep the whole listing's order, cut
// where the count ends.
TEST(GetDirectoryHead, TiesKeepTheListingOrder) {
  TempDir dir;
  // The first three names differ only in case or accent, and every file holds one byte, so both
  // the name and the size order have ties to settle.
  for (const char* name : {"s\u00e1me.md", "same.md", "Same.md", "z.md"}) dir.write(name, "x");
  const auto whole = get_directory_entries(dir.path().string());
  ASSERT_TRUE(whole) << whole.error();
  // The order among the three equal names is read from the listing instead of being written down;
  // the test only requires the head to agree with it.
  const std::vector<std::string> listed = entry_names(*whole);
  ASSERT_EQ(listed.back(), "z.md");
  // Descending is not ascending turned round. With 2 rows, "z.md" is chosen first and then
  // listed[0], the first of the three equal names; a reversed ascending sort would have taken
  // listed[2].
  expect_first_rows(dir.path(),
                    {
                        {SortKey::Name, SortDirection::Asc, 1, {listed[0]}},
                        {SortKey::Name, SortDirection::Desc, 2, {listed[0], "z.md"}},
                        {SortKey::Name, SortDirection::Desc, 3, {listed[0], listed[1], "z.md"}},
                        {SortKey::Size, SortDirection::Desc, 2, {listed[0], listed[1]}},
                        {SortKey::Size, SortDirection::Asc, 3, {listed[0], listed[1], listed[2]}},
                    });
}

// A folder of many reads, each name long: names of every kind (case, digits, accents, Japanese,
// dots, dashes, ties under the collation) spread over all of them. The first rows by name are
// those of the whole listing sorted by the tree's order, whatever the count and direction.
TEST(GetDirectoryHead, ManyReadsAnswerTheFirstOfTheWholeSortedListing) {
  TempDir dir;
  const std::vector<std::string> stems = {"Same-",
                                          "same-",
                                          "s\u00e1me-",
                                          "note-",
                                          "Note-0",
                                          "note.",
                                          "note--",
                                          "10-",
                                          "9-",
                                          "\u65e5\u672c-",
                                          "\u30ce\u30fc\u30c8-",
                                          "\u00c9t\u00e9-",
                                          "ete-",
                                          "a.b-",
                                          "a-b-",
                                          "_x-",
                                          "\u00df-",
                                          "z-"};
  const std::string tail(150, 'x');  // a few hundred names a read
  for (int i = 0; i < 1500; ++i) {
    const std::string name = stems[i % stems.size()] + std::to_string(i / 7) + "-" + tail;
    // Makes a folder of every 97th name, 16 in all from 0 to 1455, so a count of 1 ends among the
    // folders and the larger counts reach into the files.
    if (i % 97 == 0)
      dir.mkdir(name);
    else if (!fs::exists(dir / name))
      dir.write(name, "x");
  }
  const auto whole = get_directory_entries(dir.path().string());
  ASSERT_TRUE(whole) << whole.error();
  // The locale must be the one passed to get_directory_head below, or the two orders could differ.
  const common::NameOrder names("en-US");
  for (SortDirection direction : {SortDirection::Asc, SortDirection::Desc}) {
    // The tree's order: a stable sort of the listing, folders first, then by name.
    std::vector<FileEntry> sorted = whole->entries;
    // Descending swaps the test on the comparison instead of reversing the sorted list. Equal
    // names compare as neither before nor after, so the stable sort leaves them in listing order
    // both ways.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const FileEntry& a, const FileEntry& b) {
      if (a.is_dir != b.is_dir) return a.is_dir;
      const int by_name = names.compare(a.name, b.name);
      return direction == SortDirection::Desc ? by_name > 0 : by_name < 0;
    });
    // Each count has to stay below the number of entries, since the loop below indexes sorted
    // without a check.
    for (std::size_t count : {std::size_t{1}, std::size_t{100}, std::size_t{1200}}) {
      SCOPED_TRACE(std::to_string(count) + (direction == SortDirection::Asc ? " asc" : " desc"));
      std::vector<std::string> first;
      for (std::size_t i = 0; i < count; ++i) first.push_back(sorted[i].name);
      std::vector<std::string> expected;  // in the listing's order
      // Walks the listing and keeps the chosen names, which turns the sorted choice back into
      // listing order.
      for (const FileEntry& entry : whole->entries)
        if (std::find(first.begin(), first.end(), entry.name) != first.end())
          expected.push_back(entry.name);
      auto head = get_directory_head(dir.path().string(), SortKey::Name, direction, "en-US", count);
      ASSERT_TRUE(head) << head.error();
      EXPECT_EQ(entry_names(head->listing), expected);
      EXPECT_EQ(head->total, whole->entries.size());
    }
  }
}

// A folder listed by name again, after a change that leaves no trace but in the folder's times
// or beyond it: the first rows are what it holds now, each entry as the whole listing has it.
TEST(GetDirectoryHead, ListedAgainAnswersWhatTheFolderHoldsNow) {
  // A change made between two listings. dir is the folder being listed, away a second one that
  // holds the target of the link.
  struct Change {
    const char* what;
    std::function<void(const TempDir& dir, const TempDir& away)> act;
    std::vector<std::string> names;
    bool with_link = false;  // "x-link", to a file away from the folder
  };
  // Adding, removing and renaming alter the folder itself. The rewrite opens with std::ios::in,
  // which keeps the file and does not truncate it, so the names stay while the size grows from 1
  // to 6 bytes. In the last case nothing in the listed folder changes, yet "x-link" now leads to a
  // folder and moves to the front.
  const std::vector<Change> changes = {
      {"nothing", [](auto&, auto&) {}, {"note-1.md", "note-2.md"}},
      {"a file added first",
       [](auto& dir, auto&) { dir.write("a.md", "x"); },
       {"a.md", "note-1.md"}},
      {"a file removed",
       [](auto& dir, auto&) { fs::remove(dir / "note-1.md"); },
       {"note-2.md", "note-3.md"}},
      {"a file renamed",
       [](auto& dir, auto&) { fs::rename(dir / "note-1.md", dir / "zz.md"); },
       {"note-2.md", "note-3.md"}},
      {"a file rewritten in place",
       [](auto& dir, auto&) { std::ofstream(dir / "note-2.md", std::ios::in) << "longer"; },
       {"note-1.md", "note-2.md"}},
      {"a link's target made a folder",
       [](auto&, auto& away) {
         // The link stores a path, so a folder made under the same name takes over as its target.
         fs::remove(away / "target");
         away.mkdir("target");
       },
       {"x-link", "note-1.md"},
       true},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    TempDir dir, away;
    // One file more than the two rows asked for, so that "note-3.md" can move up when an earlier
    // name goes away.
    for (const char* name : {"note-1.md", "note-2.md", "note-3.md"}) dir.write(name, "x");
    if (change.with_link) {
      away.write("target", "x");
      fs::create_symlink(away / "target", dir / "x-link");
    }
    // Times no older than the clock that stamps files do not vouch for the names listed.
    ASSERT_TRUE(testing_support::eventually([&] {
      // The folder is examined anew on each try. Its own time stands still while the clock moves
      // on, so waiting is enough to make this true; a failed stat counts as not yet.
      struct stat st {};
      return ::stat(dir.path().c_str(), &st) == 0 &&
             common::changes_show_after(st, common::file_clock_nanos());
    }));
    // This listing must come before the change: it gives any remembered names the chance to be
    // wrongly used again. Only its success is checked.
    ASSERT_TRUE(
        get_directory_head(dir.path().string(), SortKey::Name, SortDirection::Asc, "en-US", 2));
    change.act(dir, away);
    // Repeats the same key, direction, locale and count. Comparing with a fresh whole listing also
    // catches an entry whose name is right but whose size, time or kind is out of date.
    expect_first_rows(dir.path(), {{SortKey::Name, SortDirection::Asc, 2, change.names}});
  }
}

// The compact form holds every entry of the whole listing, its path its folder joined with its
// name, also for a folder named with a final "/" and for the file-system root.
TEST(GetDirectoryCompact, HoldsTheWholeListing) {
  HeadFixture f;
  for (const std::string& folder :
       {f.dir.path().string(), f.dir.path().string() + "/", std::string("/")}) {
    const auto whole = get_directory_entries(folder);
    const auto compact = get_directory_compact(folder);
    ASSERT_TRUE(whole && compact) << folder;
    // Rebuilds the ordinary tree from the compact form, so that both can be compared as JSON.
    DirectoryTree again{compact->current_path,
                        compact->current_name,
                        {},
                        compact->has_parent,
                        compact->parent_path};
    // The four lists are parallel: index i describes one entry in all of them. Equal lengths have
    // to be certain before the loop indexes them together.
    ASSERT_EQ(compact->names.size(), compact->dirs.size());
    ASSERT_EQ(compact->names.size(), compact->modified.size());
    ASSERT_EQ(compact->names.size(), compact->sizes.size());
    for (std::size_t i = 0; i < compact->names.size(); ++i) {
      const std::string& at = compact->current_path;
      // A separator is added only where the folder does not already end in one; for the root, "/"
      // and "etc" give "/etc" and not "//etc".
      again.entries.push_back({compact->names[i],
                               at + (at.ends_with('/') ? "" : "/") + compact->names[i],
                               compact->dirs[i] == 1, compact->modified[i], compact->sizes[i]});
    }
    EXPECT_EQ(common::json::compact(to_json(again)), common::json::compact(to_json(*whole)))
        << folder;
  }
  EXPECT_EQ(get_directory_compact((f.dir / "zeta.txt").string()).error(), kNotAFolderText);
}

TEST(GetDirectoryHead, ThroughTheTable) {
  HeadFixture f;
  desktop_testing::Bridge bridge;
  // Encoded as a JSON string, quotes included, so it can be placed straight into the argument
  // text.
  const std::string folder = common::json::compact(common::json::Value(f.dir.path().string()));
  auto reply =
      bridge.call("get_directory_head",
                  R"({"dirPath":)" + folder +
                      R"(,"sortKey":"name","sortDirection":"asc","locale":"ja","count":1})");
  // Two layers are checked: an empty reply means that the table has no such command, while a reply
  // holding an error means that the command ran and failed.
  ASSERT_TRUE(reply && *reply) << (reply ? reply->error() : "no row");
  const auto answer = *common::json::parse_value(**reply);
  // Seven visible entries are counted although only one is returned.
  EXPECT_EQ(answer["total"], 7);
  EXPECT_EQ(answer["listing"]["entries"].size(), 1u);
  EXPECT_EQ(answer["listing"]["entries"][0]["name"], "alpha");
  // The spelling of the key is strict: "Name" is refused before any listing, and the message gives
  // the accepted words.
  EXPECT_EQ(bridge
                .call("get_directory_head",
                      R"({"dirPath":)" + folder +
                          R"(,"sortKey":"Name","sortDirection":"asc","locale":"","count":1})")
                ->error(),
            "invalid args `sortKey` for command `get_directory_head`: unknown variant `Name`, "
            "expected one of `name`, `date`, `size`");
}

// A bare name has an empty parent, while the root has none at all; callers must keep the two
// apart. The last path does not exist, which makes no difference to the answer.
TEST(GetParentPath, LexicalOnly) {
  EXPECT_EQ(get_parent_path("notes.md"), "");
  EXPECT_EQ(get_parent_path("/"), std::nullopt);
  EXPECT_EQ(get_parent_path("/no/such/place.md"), "/no/such");
}

TEST(ResolvePathType, Kinds) {
  TempDir dir;
  dir.write("a.md", "x");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  // HOME must be set where the tests run, since a std::string cannot be built from a null pointer.
  const std::string home = std::getenv("HOME");
  struct Case {
    std::string input;
    std::optional<std::string> base;
    bool exists;
    std::string type;
    std::string resolved;
  };
  const std::string d = dir.path().string();
  // The last case covers three rules at once: outer spaces are dropped, ".." cancels "missing"
  // although no such folder exists, and the resolved path is given even when nothing is there. A
  // pipe exists but is neither file nor directory, hence "unknown".
  const Case cases[] = {
      {"~", std::nullopt, true, "directory", home},
      {"/", std::nullopt, true, "filesystem_root", "/"},
      {"a.md", d, true, "file", d + "/a.md"},
      {"pipe", d, true, "unknown", d + "/pipe"},
      {" missing/../x ", d, false, "none", d + "/x"},
  };
  for (const auto& c : cases) {
    // The view points into the string held by the case, which outlives the call.
    std::optional<std::string_view> base;
    if (c.base) base = *c.base;
    auto r = resolve_path_type(c.input, base);
    EXPECT_EQ(r.exists, c.exists) << c.input;
    EXPECT_EQ(r.path_type, c.type) << c.input;
    EXPECT_EQ(r.resolved_path, c.resolved) << c.input;
  }
}

// ---- reading and writing

TEST(ReadFileContent, TextBomInvalidUtf8AndFolders) {
  TempDir dir;
  // The "h" ends the last hex escape. A letter from a to f in its place would be read as part of
  // the number.
  dir.write("bom.md", "\xEF\xBB\xBFhello");
  // In UTF-8 the byte E9 opens a sequence of three bytes, and here nothing follows it, so the
  // whole file is refused instead of being repaired.
  dir.write("latin1.txt", "caf\xE9");
  // The byte order mark stays in the text, so saving it again unchanged would not lose it.
  EXPECT_EQ(*read_file_content((dir / "bom.md").string()), "\xEF\xBB\xBFhello");
  EXPECT_EQ(read_file_content((dir / "latin1.txt").string()).error(),
            "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file_content(dir.path().string()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file_content((dir / "missing").string()).error(),
            "No such file or directory (os error 2)");
}

TEST(ReadFileContent, PipeAndDeviceAreRefusedWithoutBlocking) {
  TempDir dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Reading a pipe nobody writes to would never return.
  auto pending = std::async(std::launch::async, [&] { return read_file_content(fifo); });
  // Five seconds is only the limit for a failing run; a refusal returns as soon as the kind of
  // file is known.
  if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "read_file_content blocked on a pipe";
    // Leaves the process at once. The future from std::async waits for its thread when destroyed,
    // so simply returning from the test would block as well.
    std::_Exit(1);
  }
  EXPECT_EQ(pending.get().error(), "Invalid argument (os error 22)");
  // This device never reports an end, so reading it to the end would not finish either.
  EXPECT_EQ(read_file_content("/dev/zero").error(), "Invalid argument (os error 22)");
}

TEST(WriteFileContent, ReplacesAtomicallyAndKeepsMode) {
  TempDir dir;
  const fs::path file = dir.write("doc.md", "old text");
  ::chmod(file.c_str(), 0640);
  // A reader holding the old file keeps seeing it whole: the new text arrives as a new file.
  const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // The old file is opened before this call; only then does the descriptor show whether the
  // content was overwritten in place.
  ASSERT_TRUE(write_file_content(file.string(), "new"));
  char buf[32] = {};
  // Eight is the length of "old text". The buffer is zero-filled and longer, so the bytes read end
  // in a null for the comparison below.
  ASSERT_EQ(::pread(held, buf, sizeof buf, 0), 8);
  EXPECT_EQ(std::string(buf), "old text");
  ::close(held);
  EXPECT_EQ(read_all(file), "new");
  struct stat st {};
  ::stat(file.c_str(), &st);
  // The replacement is a new file, so the old rights have to be carried over. The mask drops the
  // file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"doc.md"});  // no temporary file stays behind

  EXPECT_TRUE(write_file_content((dir / "fresh.md").string(), "made"));
  EXPECT_EQ(read_all(dir / "fresh.md"), "made");
  // A missing parent folder is an error; writing does not create it.
  EXPECT_EQ(write_file_content((dir / "no" / "x.md").string(), "x").error(),
            "No such file or directory (os error 2)");
}

TEST(WriteFileContent, WritesThroughALinkToItsTarget) {
  TempDir dir, other;
  // The target lies in another folder. As writing replaces files, doing so at the link's own path
  // would turn the link into a plain file and leave the target with the old text.
  const fs::path target = other.write("real.md", "before");
  fs::create_symlink(target, dir / "link.md");
  ASSERT_TRUE(write_file_content((dir / "link.md").string(), "after"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
  EXPECT_EQ(read_all(target), "after");
}

TEST(WriteFileContent, PipesAndDevicesAreRefusedNotReplaced) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  // The same pipe reached through a link, so the kind of the target must be checked and not that
  // of the link.
  fs::create_symlink(dir / "pipe.md", dir / "link.md");
  for (const char* name : {"pipe.md", "link.md"}) {
    EXPECT_EQ(write_file_content((dir / name).string(), "x").error(),
              "Invalid argument (os error 22)")
        << name;
  }
  EXPECT_EQ(fs::status(dir / "pipe.md").type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
}

// ---- creating, renaming, deleting

TEST(CreateNewFile, ExistingItemsMissingParentAndAbsoluteNames) {
  TempDir dir;
  dir.write("kept.md", "content");
  // An existing file is no error: its path is returned and its content left as it was, so success
  // does not mean that a file was made.
  EXPECT_EQ(*create_new_file(dir.path().string(), "kept.md"), (dir / "kept.md").string());
  EXPECT_EQ(read_all(dir / "kept.md"), "content");
  EXPECT_EQ(*create_new_file(dir.path().string(), "new.md"), (dir / "new.md").string());
  EXPECT_TRUE(fs::is_regular_file(dir / "new.md"));
  EXPECT_EQ(create_new_file((dir / "missing").string(), "x.md").error(),
            "No such file or directory (os error 2)");
  const std::string absolute = (dir / "abs.md").string();
  // An absolute name wins over the parent, which need not even exist.
  EXPECT_EQ(*create_new_file("/ignored", absolute), absolute);
  EXPECT_TRUE(fs::exists(absolute));
}

TEST(CreateNewFile, AnExistingFolderNamedWithATrailingSlashIsLeftAlone) {
  TempDir dir;
  dir.write("d/inside.md", "x");
  const std::string parent = dir.path().string();
  // Joined as given: "" names the parent folder itself, "d/" the folder d.
  for (const std::string& name : {std::string(""), std::string("d/"), std::string("d//"),
                                  std::string("d"), (dir / "d").string() + "/"}) {
    SCOPED_TRACE("name \"" + name + "\"");
    // Path joining drops the left side when the name is absolute, as in the last case, and turns
    // an empty name into the parent with a final "/".
    const std::string joined = (dir.path() / name).string();
    auto made = create_new_file(parent, name);
    ASSERT_TRUE(made) << made.error();
    // The answer keeps the spelling as joined, doubled or final slashes included.
    EXPECT_EQ(*made, joined);
  }
  EXPECT_TRUE(fs::is_directory(dir / "d"));
  EXPECT_EQ(read_all(dir / "d/inside.md"), "x");
  // A folder that does not exist cannot be made as a file.
  EXPECT_EQ(create_new_file(parent, "new/").error(), "Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(CreateNewFile, DanglingLinkIsNotFollowed) {
  TempDir dir, other;
  const fs::path elsewhere = other / "planted.md";
  fs::create_symlink(elsewhere, dir / "trap.md");
  // The link already holds the name, so it counts as existing. A check that follows links would
  // find nothing there, and an ordinary create would then make the file in the other folder.
  EXPECT_EQ(*create_new_file(dir.path().string(), "trap.md"), (dir / "trap.md").string());
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::is_symlink(dir / "trap.md"));
}

TEST(CreateNewDirectory, CreatesEveryMissingLevel) {
  TempDir dir;
  EXPECT_EQ(*create_new_directory(dir.path().string(), "a/b/c"), (dir / "a/b/c").string());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  dir.write("f.md", "x");
  // A file already under that name also gives success and stays a file, so the returned path alone
  // does not prove that a folder is there.
  EXPECT_EQ(*create_new_directory(dir.path().string(), "f.md"), (dir / "f.md").string());
  EXPECT_TRUE(fs::is_regular_file(dir / "f.md"));
}

TEST(RenameItem, NeverReplacesAnotherItem) {
  TempDir dir;
  dir.write("a.md", "A");
  dir.write("b.md", "B");
  // The plain POSIX rename would silently replace "b.md"; the contents of both files are checked
  // to show that neither was touched.
  EXPECT_EQ(rename_item((dir / "a.md").string(), (dir / "b.md").string()).error(),
            "File exists (os error 17)");
  EXPECT_EQ(read_all(dir / "a.md"), "A");
  EXPECT_EQ(read_all(dir / "b.md"), "B");

  ASSERT_TRUE(rename_item((dir / "a.md").string(), (dir / "c.md").string()));
  EXPECT_FALSE(fs::exists(dir / "a.md"));
  EXPECT_EQ(read_all(dir / "c.md"), "A");
  // The same file under another spelling is no conflict.
  EXPECT_TRUE(rename_item((dir / "c.md").string(), dir.path().string() + "/./c.md"));
  EXPECT_EQ(read_all(dir / "c.md"), "A");
  EXPECT_EQ(rename_item((dir / "gone.md").string(), (dir / "d.md").string()).error(),
            "No such file or directory (os error 2)");
}

TEST(DeleteItem, FilesFoldersAndLinks) {
  TempDir dir, outside;
  outside.write("keep.md", "x");
  dir.write("tree/sub/a.md", "x");
  // Placed deep in the tree: a removal that followed links would go on to empty the outside
  // folder.
  fs::create_directory_symlink(outside.path(), dir / "tree" / "sub" / "out");
  ASSERT_TRUE(delete_item((dir / "tree").string()));
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_TRUE(fs::exists(outside / "keep.md"));  // a link inside goes as a link

  fs::create_directory_symlink(outside.path(), dir / "link");
  // With a final "/" the system resolves the link to the folder behind it. The slash must not
  // change what is deleted, which is the link alone.
  ASSERT_TRUE(delete_item((dir / "link").string() + "/"));
  // symlink_status does not follow links, so a link left behind would still be seen.
  EXPECT_EQ(fs::symlink_status(dir / "link").type(), fs::file_type::not_found);
  EXPECT_TRUE(fs::exists(outside / "keep.md"));

  dir.write("f.md", "x");
  ASSERT_TRUE(delete_item((dir / "f.md").string()));
  EXPECT_FALSE(fs::exists(dir / "f.md"));
  EXPECT_EQ(delete_item((dir / "f.md").string()).error(), "No such file or directory (os error 2)");
}

TEST(DeleteItem, RefusesRootsAndTheHomeFolder) {
  TempDir home;
  home.write("precious.md", "x");
  // HOME points to a temporary folder for the length of this test, so a failed refusal cannot
  // reach the real one.
  desktop_testing::ScopedEnv home_env("HOME", home.path().string());
  EXPECT_EQ(delete_item("/").error(), kDeleteWithoutParentText);
  EXPECT_EQ(delete_item("").error(), kDeleteWithoutParentText);
  EXPECT_EQ(delete_item(home.path().string()).error(), kDeleteHomeText);
  // Spelled this way the path leads back to the home folder by its text, though "sub" does not
  // exist. It is refused too, but with a different message from the direct spelling.
  EXPECT_EQ(delete_item(home.path().string() + "/sub/..").error(),
            "Invalid argument (os error 22)");
  EXPECT_TRUE(fs::exists(home / "precious.md"));
  // A link to the home folder is only a link.
  TempDir dir;
  fs::create_directory_symlink(home.path(), dir / "home-link");
  EXPECT_TRUE(delete_item((dir / "home-link").string()));
  EXPECT_TRUE(fs::exists(home / "precious.md"));
}

TEST(DeleteItem, PermissionDeniedKeepsWhatItCouldNotRemove) {
  TempDir dir;
  desktop_testing::open_to_everyone(dir.path());
  dir.write("locked/a.md", "x");
  const std::string target = (dir / "locked").string();
  // Removing "a.md" takes write access to "locked", which this user lacks. The call runs
  // unprivileged because root would pass the permission check.
  EXPECT_EQ(desktop_testing::as_unprivileged([&] {
              auto r = delete_item(target);
              return r ? std::string("deleted") : r.error();
            }),
            "Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(dir / "locked/a.md"));
}

// ---- start-up argument and hand-offs to the system

TEST(GetCliArgs, ExistingPathOnly) {
  TempDir dir;
  const std::string doc = dir.write("a.md", "x").string();
  EXPECT_EQ(get_cli_args({"velmora", doc}), doc);
  // A path that does not exist is treated like no argument at all, not as an error.
  EXPECT_EQ(get_cli_args({"velmora", doc + ".missing"}), std::nullopt);
  EXPECT_EQ(get_cli_args({"velmora"}), std::nullopt);
}

TEST(RevealAndTerminal, PathsNeverBecomeOptions) {
  // Records the requests instead of starting programs, so the test can inspect them in the order
  // of the calls.
  desktop_testing::FakePlatform platform;
  ASSERT_TRUE(reveal_in_folder(platform, "/w/-rf now.md"));
  ASSERT_TRUE(open_in_terminal(platform, "--help"));
  ASSERT_EQ(platform.spawns.size(), 2u);
  const auto& reveal = platform.spawns[0];
  EXPECT_EQ(reveal.program, "gdbus");
  // The path travels as a file URI inside a quoted list: the space becomes %20, and the leading
  // dash of the name can no longer start an argument.
  EXPECT_EQ(reveal.args.at(8), "['file:///w/-rf%20now.md']");
  ASSERT_TRUE(reveal.fallback);
  EXPECT_EQ(reveal.fallback->program, "xdg-open");
  // The fallback opens the containing folder, "/w", and does not select the file.
  EXPECT_EQ(reveal.fallback->args, std::vector<std::string>{"file:///w"});
  const auto& terminal = platform.spawns[1];
  EXPECT_EQ(terminal.program, "x-terminal-emulator");
  EXPECT_TRUE(terminal.args.empty());
  // The folder is handed over as the working directory and not as an argument, so a name such as
  // "--help" is never parsed as an option.
  EXPECT_EQ(terminal.working_dir, fs::path("--help"));
  for (const auto& s : platform.spawns)
    for (const auto& a : s.args) EXPECT_FALSE(a.find("-rf") == 0 || a == "--help") << a;
}

// Signal 0 sends nothing and only asks whether the process exists. A child that has ended but was
// not waited for still exists, so ESRCH proves that it was reaped.
bool gone(pid_t pid) {
  return testing_support::eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

TEST(SpawnDetached, ReapsChildrenAndFallsBack) {
  TempDir bin, work;
  const fs::path log = work / "log";
  // Appends one line per run, made of the working directory, a bar and the arguments joined by
  // spaces, so the log shows what was started, where and how often.
  std::ofstream(bin / "fake-opener")
      << "#!/bin/sh\necho \"$PWD|$*\" >> '" << log.string() << "'\nexit \"${FAKE_STATUS:-0}\"\n";
  std::ofstream(bin / "failing-opener") << "#!/bin/sh\nexit 3\n";
  fs::permissions(bin / "fake-opener", fs::perms::owner_all);
  fs::permissions(bin / "failing-opener", fs::perms::owner_all);
  // The scripts are found by bare name through PATH, which must therefore be set before the first
  // launch.
  desktop_testing::ScopedEnv path_env("PATH", bin.path().string() + ":/usr/bin:/bin");

  SpawnRequest plain{"fake-opener", {"-rf", "x y"}, work.path(), nullptr};
  auto pid = spawn_detached(plain);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_TRUE(gone(*pid)) << "the child was left unreaped";

  // One request shared by two launches below, which should yield two "second" lines.
  auto fallback = std::make_shared<SpawnRequest>(SpawnRequest{"fake-opener", {"second"}, {}, {}});
  // This program starts well and exits with status 3, so the need for the fallback shows only
  // after the launch has returned success.
  auto failing = spawn_detached(SpawnRequest{"failing-opener", {}, {}, fallback});
  ASSERT_TRUE(failing);
  EXPECT_TRUE(gone(*failing));
  // A program that cannot be found is no error as long as a fallback can take its place; without
  // one, the next call reports the failure to the caller.
  auto missing = spawn_detached(SpawnRequest{"no-such-program-here", {}, {}, fallback});
  ASSERT_TRUE(missing);
  EXPECT_EQ(spawn_detached(SpawnRequest{"no-such-program-here", {}, {}, {}}).error(),
            "No such file or directory (os error 2)");

  // The fallback runs once after the failing program and once in place of the missing one.
  auto fallbacks = [&] {
    // The log is read anew on each call, as the fallbacks may still be writing to it. Matching
    // from the bar to the line end counts only runs whose sole argument text is "second".
    const std::string text = read_all(log);
    std::size_t n = 0;
    for (auto at = text.find("|second\n"); at != std::string::npos;
         at = text.find("|second\n", at + 1))
      ++n;
    return n;
  };
  // Waits because the fallback runs on its own after the launch. The result is ignored on purpose:
  // the check below states the exact number and also fails if a third run has been logged by then.
  testing_support::eventually([&] { return fallbacks() >= 2; });
  EXPECT_EQ(fallbacks(), 2u);
  // Confirms the first launch: it ran in the requested folder and "-rf" reached the program as an
  // ordinary argument.
  EXPECT_NE(read_all(log).find(work.path().string() + "|-rf x y\n"), std::string::npos);
}

}  // namespace
