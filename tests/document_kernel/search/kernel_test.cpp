// The document kernel: status, folder listing, fetching, search, recent documents, and the
// sandbox applied to every entry that a listing or walk meets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "document_kernel/kernel.hpp"
#include "fixture.hpp"
#include "search_index/search_index.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace fs = std::filesystem;
using namespace document_kernel;
using search_kernel_test::kernel_for;
using testing_support::TempDir;

namespace {

// Keeps the order of the entries, so comparing the result with a list checks the sorting along
// with the names.
std::vector<std::string> entry_names(const std::vector<KernelFileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Sets the access and modification times to the same whole second; negative seconds give a time
// before 1970. A failed ASSERT leaves just this helper, and the calling test carries on after
// recording the failure.
void set_mtime(const fs::path& path, std::time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// Asking for the status opens the index, which creates the database file, but must not start the
// possibly long scan.
TEST(Kernel, StatusDoesNotScanButCreatesTheDatabase) {
  TempDir dir;
  dir.write("a.md", "x");
  auto kernel = kernel_for(dir.path());
  auto status = kernel.status();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->workspace, dir.path().string());
  // The state is "missing" although the database file exists by now: it tells that no scan has
  // been recorded, not that there is no file.
  EXPECT_EQ(status->index_state, "missing");
  EXPECT_EQ(status->indexed_files, 0u);
  EXPECT_EQ(status->last_scan_time, std::nullopt);
  EXPECT_TRUE(fs::exists(*search_index::SearchIndex::database_path(dir.path().string())));
  // Fixes the order of the keys and shows that an absent scan time is written as null rather than
  // left out.
  EXPECT_EQ(common::json::compact(to_json(*status)),
            "{\"workspace\":\"" + dir.path().string() +
                "\",\"allow_all_files\":false,\"index_state\":\"missing\",\"indexed_files\":0,"
                "\"stale_files\":0,\"last_scan_time\":null}");
}

// The folder holds entries that must show, an empty folder among them, and entries that must not:
// another file type, a dot file, two excluded folders and a private-key name.
TEST(Kernel, ListTreeShowsFoldersAndDocumentsInDirectoryFirstOrder) {
  TempDir dir;
  dir.mkdir("Zeta");
  dir.mkdir("empty");
  dir.write("alpha.md", "x");
  dir.write("b.md", "x");
  dir.write("A.md", "x");
  dir.write("notes.json", "{}");
  dir.write(".hidden.md", "x");
  dir.write("node_modules/m.md", "x");
  dir.write("build/b.md", "x");
  dir.write("id_rsa", "secret");
  auto kernel = kernel_for(dir.path());

  // A missing path and one of blanks alone both mean the workspace root.
  for (std::optional<std::string_view> path :
       {std::optional<std::string_view>(), std::optional<std::string_view>("  ")}) {
    auto tree = kernel.list_tree(path);
    ASSERT_TRUE(tree) << tree.error();
    // Folders come before documents, and each group is sorted without regard to case: "empty"
    // precedes "Zeta", which a plain byte comparison would turn round because capitals sort before
    // small letters.
    EXPECT_EQ(entry_names(tree->entries),
              (std::vector<std::string>{"empty", "Zeta", "A.md", "alpha.md", "b.md"}));
    EXPECT_EQ(tree->current_path, dir.path().string());
    EXPECT_EQ(tree->current_name, dir.path().filename().string());
    // The root reports no parent in this mode, since going up would leave the workspace.
    EXPECT_FALSE(tree->has_parent);
    EXPECT_EQ(tree->parent_path, std::nullopt);
    // Index 0 is the folder "empty" and index 2 the one-byte "A.md", following the order checked
    // above. Folders report size 0 and not what the file system says.
    EXPECT_TRUE(tree->entries[0].is_dir);
    EXPECT_EQ(tree->entries[0].size, 0u);
    EXPECT_EQ(tree->entries[2].size, 1u);
    EXPECT_EQ(tree->entries[2].path, (dir / "A.md").string());
  }
  auto below = kernel.list_tree("Zeta");
  ASSERT_TRUE(below);
  EXPECT_TRUE(below->has_parent);
  EXPECT_EQ(below->parent_path, dir.path().string());
  // The path exists and lies inside the workspace, so the refusal is about its kind; the next path
  // is refused for its place, before anything there is listed.
  EXPECT_EQ(kernel.list_tree("alpha.md").error(), "Path is not a directory");
  EXPECT_EQ(kernel.list_tree("../").error(), "Access denied: outside workspace");
  // All-files mode shows the parent of the root.
  EXPECT_TRUE(kernel_for(dir.path(), true).list_tree(std::nullopt)->has_parent);
}

// The metadata is read through the link, so a link without a target gives "no such file". The
// error ends the whole listing, and the readable ok.md is not returned as a partial answer.
TEST(Kernel, ListTreeFailsOnAnEntryWhoseMetadataCannotBeRead) {
  TempDir dir;
  dir.write("ok.md", "x");
  fs::create_symlink(dir / "missing-target.md", dir / "x.md");
  auto tree = kernel_for(dir.path()).list_tree(std::nullopt);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error(), "No such file or directory (os error 2)");
}

// A link inside the workspace must not lead the listing or the walk outside the root or into
// an excluded folder; a link cycle must not make the walk repeat itself.
TEST(Kernel, LinksOutOfTheWorkspaceOrIntoExcludedFoldersAreSkipped) {
  // A second temporary folder stands for everything beyond the root. It holds a document and a
  // folder, so links to both kinds can be tried.
  TempDir outside;
  outside.write("secret.md", "outside text");
  outside.write("dir/deep.md", "outside text");
  TempDir dir;
  dir.write("inside.md", "x");
  dir.write(".git/config.md", "x");
  fs::create_symlink(outside / "secret.md", dir / "out.md");
  fs::create_symlink(outside / "dir", dir / "outdir");
  // The names "gitlink" and "config.md" look harmless; just the resolved target shows that they
  // lead into .git. A check of the link's own name would let both through.
  fs::create_symlink(dir / ".git", dir / "gitlink");
  fs::create_symlink(dir / ".git/config.md", dir / "config.md");
  fs::create_symlink(dir / "inside.md", dir / "alias.md");  // stays inside: shown
  auto kernel = kernel_for(dir.path());

  auto tree = kernel.list_tree(std::nullopt);
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(entry_names(tree->entries), (std::vector<std::string>{"alias.md", "inside.md"}));

  // This walk goes down into folders, so following "outdir" would bring up deep.md as well. The
  // names are compared as a set, because the order depends on the files' modification times.
  auto recent = kernel.recent_docs(100);
  ASSERT_TRUE(recent) << recent.error();
  std::set<std::string> names;
  for (const auto& e : *recent) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"alias.md", "inside.md"}));

  // In all-files mode the outside target is allowed, the excluded one still is not.
  auto all = kernel_for(dir.path(), true).list_tree(std::nullopt);
  ASSERT_TRUE(all);
  // "outdir" and "out.md" appear now, with the folder first. "gitlink" and "config.md" are still
  // absent, so the wider mode lifts the root boundary but not the exclusions.
  EXPECT_EQ(entry_names(all->entries),
            (std::vector<std::string>{"outdir", "alias.md", "inside.md", "out.md"}));
}

// One link points to its own folder and one to the root above it. Followed without memory, they
// would give one.md again as a/loop/one.md, a/up/a/one.md and so on; it has to be listed once.
TEST(Kernel, RecentDocsEndsLinkCycles) {
  TempDir dir;
  dir.write("a/one.md", "x");
  fs::create_symlink(dir / "a", dir / "a/loop");
  fs::create_symlink(dir.path(), dir / "a/up");
  auto recent = kernel_for(dir.path()).recent_docs(100);
  ASSERT_TRUE(recent) << recent.error();
  EXPECT_EQ(entry_names(*recent), std::vector<std::string>{"one.md"});
}

// A fetch resolves the path, checks the kind of file and then reads it. The failing cases below
// stop at different steps and so give different messages.
TEST(Kernel, FetchDoc) {
  TempDir dir;
  dir.write("sub/note.md", "hello\n");
  dir.write("notes.json", "{}");
  // The byte FF cannot occur in valid UTF-8, so the file has an accepted ending but unreadable
  // text.
  dir.write("bad.txt", std::string("a\xFF", 2));
  auto kernel = kernel_for(dir.path());

  // The detour through ".." is resolved first, and the answer carries the tidy absolute and
  // relative paths instead of the request's spelling.
  auto doc = kernel.fetch_doc("sub/../sub/note.md");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->path, (dir / "sub/note.md").string());
  EXPECT_EQ(doc->relative_path, "sub/note.md");
  EXPECT_EQ(doc->content, "hello\n");
  EXPECT_EQ(doc->size, 6u);
  // The file has just been written, so its exact time is unknown here; the JSON check below puts
  // the returned value into the expected text.
  EXPECT_GT(doc->modified, 0u);
  EXPECT_EQ(common::json::compact(to_json(*doc)),
            "{\"path\":\"" + doc->path +
                "\",\"relative_path\":\"sub/note.md\",\"content\":\"hello\\n\",\"modified\":" +
                std::to_string(doc->modified) + ",\"size\":6}");

  // A folder, another file type, an empty path and a blank one all fail the document check and
  // share its message.
  for (const char* bad : {"sub", "notes.json", "", "  "})
    EXPECT_EQ(kernel.fetch_doc(bad).error(), "Path is not a Markdown or text document") << bad;
  // Invalid text is an error and is not patched with replacement characters. A missing file with
  // an accepted ending gets as far as the file system and returns the system's message.
  EXPECT_EQ(kernel.fetch_doc("bad.txt").error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(kernel.fetch_doc("missing.md").error(), "No such file or directory (os error 2)");
}

// Three documents and a folder each match in their own way: by text and name, by path alone, by
// text alone, and as a folder name. The joined list has to hold each of them once.
TEST(Kernel, SearchScansOnceThenJoinsContentAndPathHits) {
  TempDir dir;
  dir.write("lantern.md", "a lantern in the text\n");
  dir.write("lanterns/other.md", "nothing here\n");
  dir.write("shed.md", "the lantern hangs\n");
  auto kernel = kernel_for(dir.path());
  // The status call leaves the index unscanned, so the change to "ready" further down can be put
  // down to the search.
  EXPECT_EQ(kernel.status()->index_state, "missing");

  auto hits = kernel.search_docs("lantern", 10);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(kernel.status()->index_state, "ready");
  // Four results: two documents with the word in their text, one whose path contains it, and the
  // folder. The size is asserted because the lines below index up to 3.
  ASSERT_EQ(hits->size(), 4u);
  // Content hits first; lantern.md matches by name too but is listed once.
  std::set<std::string> content = {(*hits)[0].path, (*hits)[1].path};
  // A set is used since the ranking between the two text matches is not the point here.
  EXPECT_EQ(content, (std::set<std::string>{"lantern.md", "shed.md"}));
  // The folder's document matches by its relative path in the substring phase.
  EXPECT_EQ((*hits)[2].path, "lanterns/other.md");
  // The display path is the folder that holds the entry, and "." stands for the workspace root, as
  // for the folder hit below.
  EXPECT_EQ((*hits)[2].display_path, "lanterns");
  EXPECT_EQ((*hits)[2].score_reason, "substring body match");
  // Path matches fill the rest, folders included, each path listed once.
  EXPECT_EQ((*hits)[3].path, "lanterns");
  EXPECT_EQ((*hits)[3].name, "lanterns");
  EXPECT_EQ((*hits)[3].display_path, ".");
  EXPECT_EQ((*hits)[3].score_reason, "path match");
  EXPECT_EQ((*hits)[3].line_start, 1u);
  EXPECT_EQ((*hits)[3].line_end, 1u);
  EXPECT_EQ((*hits)[3].preview, "");
  EXPECT_EQ((*hits)[3].heading_path, std::nullopt);
  EXPECT_EQ(common::json::compact(to_json((*hits)[3])),
            "{\"path\":\"lanterns\",\"name\":\"lanterns\",\"display_path\":\".\","
            "\"heading_path\":null,\"line_start\":1,\"line_end\":1,\"preview\":\"\","
            "\"score_reason\":\"path match\"}");

  // The next search sees a document added since.
  dir.write("new-lantern.md", "lantern\n");
  // No scan is requested in between, so the search itself has to notice the new file and take it
  // into the index: four results become five.
  EXPECT_EQ(kernel.search_docs("lantern", 10)->size(), 5u);
}

// The command line writes its output from each answer search_docs works out (one worked out
// beside the freshness check is dropped when the disk changed, and worked out again): the
// last one it sees is the one returned, on a first scan, after changes and without them.
TEST(Kernel, SearchShowsTheAnswerItReturnsLast) {
  TempDir dir;
  dir.write("a.md", "ember\n");
  auto kernel = kernel_for(dir.path());
  // Keeps the order of the hits, which the last comparison of each step relies on.
  auto paths = [](const std::vector<KernelSearchResult>& hits) {
    std::vector<std::string> out;
    for (const KernelSearchResult& hit : hits) out.push_back(hit.path);
    return out;
  };
  // The steps build on each other in one workspace: a document added in one is still expected in
  // the next. The expected lists are sorted by path.
  const struct {
    const char* what;
    const char* add;  // a document written before the search, or none
    std::vector<std::string> expected;
  } steps[] = {
      {"first scan", nullptr, {"a.md"}},
      {"nothing changed", nullptr, {"a.md"}},
      {"a document added", "b.md", {"a.md", "b.md"}},
      {"one named for it", "embers/d.md", {"a.md", "b.md", "embers", "embers/d.md"}},
  };
  for (const auto& step : steps) {
    // The document below "embers" does not hold the word in its text, so it can be found by its
    // path alone; its folder then turns up as a further path match.
    if (step.add)
      dir.write(step.add, std::string(step.add).starts_with("embers") ? "x\n" : "ember\n");
    std::vector<std::vector<std::string>> seen;
    // The callback may run more than once for a search, so every answer is kept and just the last
    // one is compared.
    auto hits = kernel.search_docs("ember", 10, [&](const std::vector<KernelSearchResult>& found) {
      seen.push_back(paths(found));
    });
    ASSERT_TRUE(hits) << step.what << ": " << hits.error();
    std::vector<std::string> returned = paths(*hits);
    // The copy is sorted to compare the contents without the ranking. The final check of the step
    // uses the unsorted paths, so there the order must agree too.
    std::sort(returned.begin(), returned.end());
    EXPECT_EQ(returned, step.expected) << step.what;
    // Ends the test when the callback did not run, because calling back() on an empty vector is
    // undefined.
    ASSERT_FALSE(seen.empty()) << step.what;
    EXPECT_EQ(seen.back(), paths(*hits)) << step.what;
  }
}

// Search and packs come from the index, fetch from the sandbox: both must refuse the same
// folders, private-key names included, also when a link leads into them.
TEST(Kernel, SearchAndPackServeNothingFetchRefuses) {
  TempDir dir;
  dir.write("open.md", "the passphrase is elsewhere\n");
  const std::vector<std::string> refused = {"id_rsa",     "id_dsa", "id_ecdsa",
                                            "id_ed25519", "build",  ".ssh"};
  // The key names are used as folder names here, so the exclusion must apply to a folder on the
  // way to a document and not just to the last part of the path.
  for (const std::string& name : refused) dir.write(name + "/inside.md", "passphrase\n");
  // The link has an ordinary name, so its content could reach the index as keys/inside.md if the
  // target were not checked.
  fs::create_directory_symlink(dir / "id_rsa", dir / "keys");
  auto kernel = kernel_for(dir.path());

  // The limit of 50 is far above the number of documents, so a document that slipped into the
  // index could not be hidden by the cut.
  auto hits = kernel.search_docs("passphrase", 50);
  ASSERT_TRUE(hits) << hits.error();
  std::set<std::string> paths;
  for (const auto& hit : *hits) paths.insert(hit.path);
  EXPECT_EQ(paths, (std::set<std::string>{"open.md"}));

  auto pack = kernel.context_pack({.query = "passphrase"});
  ASSERT_TRUE(pack) << pack.error();
  // Must hold before the first item is read; a larger number would mean that text from a refused
  // folder got into the pack.
  ASSERT_EQ(pack->items.size(), 1u);
  EXPECT_EQ(pack->items[0].path, (dir / "open.md").string());

  // The same documents asked for directly are refused with a message about the exclusion, which
  // sets them apart from missing files.
  for (const std::string& name : refused)
    EXPECT_EQ(kernel.fetch_doc(name + "/inside.md").error(), "Access denied: excluded path")
        << name;
}

// Sixty matches exceed the upper bound, so 500 gives 50; 0 is raised to 1 instead of giving an
// empty answer, and 7 lies within the range and is kept.
TEST(Kernel, SearchLimitIsClamped) {
  TempDir dir;
  for (int i = 0; i < 60; ++i) dir.write("f" + std::to_string(i) + ".md", "walnut\n");
  auto kernel = kernel_for(dir.path());
  EXPECT_EQ(kernel.search_docs("walnut", 0)->size(), 1u);
  EXPECT_EQ(kernel.search_docs("walnut", 500)->size(), 50u);
  EXPECT_EQ(kernel.search_docs("walnut", 7)->size(), 7u);
}

// Control characters in a query separate tokens; a NUL no longer breaks the full-text query.
TEST(Kernel, ControlCharactersInAQuerySeparateTokens) {
  TempDir dir;
  dir.write("both.md", "alpha and beta\n");
  dir.write("one.md", "alpha alone\n");
  auto kernel = kernel_for(dir.path());
  // The length 10 counts five letters, the NUL and four letters; without it the string would end
  // at the NUL and the query would be "alpha" alone. The second query has its control characters
  // beside a space and at the end.
  for (const std::string& query :
       {std::string("alpha\0beta", 10), std::string("alpha\x1b beta\x7f")}) {
    auto hits = kernel.search_docs(query, 10);
    ASSERT_TRUE(hits) << hits.error();
    // Both words are required, so one.md, which has just "alpha", must not appear. Two hits would
    // mean that the part after the control character was lost.
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].path, "both.md");
    auto pack = kernel.context_pack({.query = query});
    ASSERT_TRUE(pack) << pack.error();
    EXPECT_EQ(pack->items.size(), 1u);
  }
}

// A query is at most 4096 characters (not bytes) long, for searches and packs alike; a longer
// one is refused before any index work.
TEST(Kernel, OverlongQueriesAreRefused) {
  // The document holds the repeated letter, so the longest permitted query has something to find
  // and its success is not just an empty answer.
  TempDir dir;
  dir.write("a.md", "\xC3\xA4 words\n");
  auto kernel = kernel_for(dir.path());
  std::string longest;
  // 2048 rounds give exactly 4096 characters but 6144 bytes, so a limit counted in bytes would
  // refuse this query.
  for (int i = 0; i < 2048; ++i) longest += "\xC3\xA4 ";  // "ä ": 2 characters, 3 bytes
  auto hits = kernel.search_docs(longest, 10);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(hits->size(), 1u);
  EXPECT_TRUE(kernel.context_pack({.query = longest}));
  const std::string refused = "query is too long (at most 4096 characters)";
  // One query is a single character over the limit, at 4097, and the other is far beyond it;
  // searches and packs must give the same message for both.
  for (const std::string& query : {longest + "x", std::string(100000, 'w')}) {
    auto refused_search = kernel.search_docs(query, 10);
    ASSERT_FALSE(refused_search) << query.size();
    EXPECT_EQ(refused_search.error(), refused);
    auto refused_pack = kernel.context_pack({.query = query});
    ASSERT_FALSE(refused_pack) << query.size();
    EXPECT_EQ(refused_pack.error(), refused);
  }
}

// The kernel opens its index by the canonical root, so a workspace reached through a link
// uses the database of its target's text.
TEST(Kernel, IndexIsChosenByTheCanonicalRoot) {
  TempDir dir;
  dir.write("real/a.md", "x");
  fs::create_symlink(dir / "real", dir / "link");
  auto kernel = kernel_for(dir / "link");
  // The search opens the index and so creates the database whose place is checked next.
  ASSERT_TRUE(kernel.search_docs("a", 5));
  // database_path gives different files for the two spellings of the folder. Finding just the
  // target's file shows that the kernel resolved the link before it asked for the path.
  EXPECT_TRUE(fs::exists(*search_index::SearchIndex::database_path((dir / "real").string())));
  EXPECT_FALSE(fs::exists(*search_index::SearchIndex::database_path((dir / "link").string())));
}

TEST(Kernel, RecentDocsOrderAndLimit) {
  TempDir dir;
  // These 105 documents are more than the cap of 100, and their early common time puts them behind
  // the newer documents written below.
  for (int i = 0; i < 105; ++i) {
    auto p = dir.write("many/f" + std::to_string(i) + ".md", "x");
    set_mtime(p, 1000);
  }
  // Two documents share a time, so their names have to decide. The one that sorts later is written
  // first, so the order of creation cannot give the expected result by chance.
  set_mtime(dir.write("b.md", "x"), 5000);
  set_mtime(dir.write("A.md", "x"), 5000);
  set_mtime(dir.write("new.txt", "x"), 9000);
  set_mtime(dir.write("old.md", "x"), -100);
  dir.write("skip.json", "x");
  auto kernel = kernel_for(dir.path());

  auto first = kernel.recent_docs(0);
  ASSERT_TRUE(first) << first.error();
  // A limit of 0 is raised to 1, which leaves the newest document.
  EXPECT_EQ(entry_names(*first), std::vector<std::string>{"new.txt"});
  auto three = kernel.recent_docs(3);
  EXPECT_EQ(entry_names(*three), (std::vector<std::string>{"new.txt", "A.md", "b.md"}));
  // There are 109 documents that count, since the JSON file is left out, and the answer stops at
  // 100.
  EXPECT_EQ(kernel.recent_docs(1000)->size(), 100u);

  // In the large workspace the oldest document falls behind the cap of 100, so it gets a workspace
  // of its own to show how its time is reported.
  TempDir small;
  set_mtime(small.write("old.md", "x"), -100);
  auto old = kernel_for(small.path()).recent_docs(5);
  ASSERT_EQ(old->size(), 1u);
  // The reported time is unsigned, so a time before 1970 becomes 0 instead of wrapping round to a
  // huge number that would look like the far future.
  EXPECT_EQ((*old)[0].modified, 0u);
}

// The same dangling link is tried in two places. Below the root it must not spoil the answer for
// the documents outside its folder; in the root itself it makes the whole call fail.
TEST(Kernel, RecentDocsDanglingLinkFailsOnlyItsOwnFolder) {
  TempDir dir;
  dir.write("a.md", "x");
  dir.write("sub/b.md", "x");
  fs::create_symlink(dir / "nowhere", dir / "sub/x.md");
  auto recent = kernel_for(dir.path()).recent_docs(10);
  ASSERT_TRUE(recent) << recent.error();
  EXPECT_NE(std::find(entry_names(*recent).begin(), entry_names(*recent).end(), "a.md"),
            entry_names(*recent).end());

  // The root is the starting point of the walk, so an error there is passed on with the system's
  // message instead of being skipped.
  fs::create_symlink(dir / "nowhere", dir / "x.md");
  auto failed = kernel_for(dir.path()).recent_docs(10);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

// Permission cases run as the user nobody in a child when the tests run as root.
TEST(Kernel, RecentDocsSkipsUnreadableFoldersButNotAnUnreadableRoot) {
  TempDir dir;
  // The unprivileged user has to pass through the temporary folder to reach the workspace below
  // it.
  testing_support::open_to_everyone(dir.path());
  const fs::path root = dir.mkdir("ws");
  dir.write("ws/a.md", "x");
  const fs::path locked = dir.mkdir("ws/locked");
  dir.write("ws/locked/b.md", "x");
  // Others get read and search permission on the root, which the other user needs to list it and
  // to open what is inside.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // Comes after the files are written, because an owner without special rights could no longer
  // create anything in the folder.
  fs::permissions(locked, fs::perms::none);
  // The workspace and the kernel are made inside the callback, so their file access happens under
  // the reduced rights too. Results and errors alike are returned as one string, which keeps the
  // comparison simple.
  auto walk = [&] {
    return testing_support::as_unprivileged([&] {
      auto ws = Workspace::create(root.string(), false);
      if (!ws) return "error: " + ws.error();
      auto recent = DocumentKernel(std::move(*ws)).recent_docs(10);
      if (!recent) return "error: " + recent.error();
      std::string names;
      for (const auto& e : *recent) names += e.name + ";";
      return names;
    });
  };
  // b.md is absent and no error is reported: a folder that cannot be opened is left out while the
  // rest is still listed.
  EXPECT_EQ(walk(), "a.md;");
  fs::permissions(root, fs::perms::none);
  EXPECT_EQ(walk(), "error: Permission denied (os error 13)");
  // The rights are given back so that the temporary folder can be removed afterwards. The root
  // comes first, since the locked folder below it cannot be reached while the root is closed.
  fs::permissions(root, fs::perms::owner_all);
  fs::permissions(locked, fs::perms::owner_all);
}
