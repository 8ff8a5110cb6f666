/*
 * Exercises path search, content search, context packs, path suggestions and file lists on small
 * temporary folders, for the most part by calling the functions directly. The recurring question
 * is where an answer comes from: a folder that was never scanned is walked, and a scanned one is
 * answered from its index after that has been matched to the disk. The tests also fix the default
 * and extreme limits, the order of results, and which failures give an error and which an empty
 * list. Permission cases run their call as an unprivileged user and bring the outcome back as
 * text.
 */
#include "common/json.hpp"
#include "files/search_operations.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>

#include "desktop_support.hpp"
#include "files/file_operations.hpp"
#include "files/index_operations.hpp"
#include "files/list_operations.hpp"
#include "search_index/search_index.hpp"
#include "support/temp_dir.hpp"

using namespace desktop;
using namespace files;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// Keeps the order of the hits, so a comparison with the result checks the ranking as well as the
// set.
std::vector<std::string> displays(const std::vector<PathSuggestion>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.display_path);
  return out;
}

// lutimes changes a symbolic link itself and not its target, which the recent files test relies
// on. Access and modification time get the same whole second.
void set_mtime(const fs::path& p, long seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::lutimes(p.c_str(), times), 0);
}

// ---- search_path_entries

TEST(SearchPathEntries, WalksAFolderThatWasNeverScanned) {
  TempDir dir;
  dir.write("README.md", "x");
  dir.mkdir("reading");
  dir.write("read.json", "x");
  dir.write(".hidden/read.md", "x");
  dir.write("node_modules/read.md", "x");
  // The query is trimmed and compared without case, so "  Read " finds both "reading" and
  // "README.md". read.json is no document, and the hidden folder and node_modules are not entered.
  const auto hits = search_path_entries(dir.path().string(), "  Read ", std::nullopt);
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(displays(*hits), (std::vector<std::string>{"./reading", "./README.md"}));
  for (const auto& h : *hits) EXPECT_EQ(h.source, "filesystem");
  // The JSON text is compared as a whole, which fixes the names and the order of the fields the
  // page receives.
  EXPECT_EQ(common::json::compact(to_json(hits->front())),
            R"({"name":"reading","path":")" + (dir / "reading").string() +
                R"(","is_dir":true,"display_path":"./reading","source":"filesystem"})");
}

TEST(SearchPathEntries, BlankQueriesLimitsAndBadRoots) {
  TempDir dir;
  // Thirty matches are more than the highest limit of 24, so every count below comes from the
  // limit and not from running out of files.
  for (int i = 0; i < 30; ++i) dir.write("doc" + std::to_string(i) + ".md", "x");
  const std::string root = dir.path().string();
  // A blank query on a good folder is an empty success.
  EXPECT_TRUE(search_path_entries(root, " \t ", std::nullopt)->empty());
  // Without a limit 8 hits come back, 0 is raised to 1 and 100 is lowered to 24.
  EXPECT_EQ(search_path_entries(root, "doc", std::nullopt)->size(), 8u);
  EXPECT_EQ(search_path_entries(root, "doc", 0)->size(), 1u);
  EXPECT_EQ(search_path_entries(root, "doc", 100)->size(), 24u);
  // The root is judged before the query: a file or a missing folder is an error even when the
  // query is blank and would have given an empty list.
  for (const auto& bad : {(dir / "doc1.md").string(), (dir / "none").string()}) {
    EXPECT_EQ(search_path_entries(bad, "   ", 3).error(), kNotAFolderText);
    EXPECT_EQ(search_content_entries(bad, "x", 3).error(), kNotAFolderText);
  }
}

TEST(SearchCommands, BeforeAndAfterAScan) {
  TempDir dir;
  dir.write("notes/alpha.md", "# Alpha\n\nthe zebra crossing\n");
  const std::string root = dir.path().string();

  // Never scanned: content search has nothing, path search walks; neither scans.
  EXPECT_TRUE(search_content_entries(root, "zebra", std::nullopt)->empty());
  // The content search has created the database without filling it, which is why the state is
  // still "missing" below.
  EXPECT_TRUE(fs::exists(*search_index::SearchIndex::database_path(root)));
  EXPECT_EQ(search_path_entries(root, "alpha", std::nullopt)->at(0).source, "filesystem");
  EXPECT_EQ(get_search_index_status(root)->state, "missing");

  // From here on the folder counts as scanned, and the same path query changes its source from
  // "filesystem" to "index".
  ASSERT_TRUE(rebuild_search_index(root));
  const auto content = search_content_entries(root, "zebra", std::nullopt);
  ASSERT_TRUE(content) << content.error();
  ASSERT_EQ(content->size(), 1u);
  EXPECT_EQ(content->at(0).path, (dir / "notes/alpha.md").string());
  EXPECT_EQ(content->at(0).heading_path, "Alpha");
  const auto paths = search_path_entries(root, "ALPHA", std::nullopt);
  ASSERT_EQ(paths->size(), 1u);
  EXPECT_EQ(paths->at(0).source, "index");

  // A scanned index answers alone, brought in line with the disk first.
  dir.write("beta.md", "x");
  // beta.md was written after the scan. Since the index answers without a walk, the file can be
  // found only because the index was refreshed before the lookup.
  const auto after = search_path_entries(root, "beta", std::nullopt);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->at(0).source, "index");
  dir.write("notes/alpha.md", "# Alpha\n\nthe lion crossing\n");
  // Both directions matter: the old word must leave the index, and the new one must enter it.
  EXPECT_TRUE(search_content_entries(root, "zebra", std::nullopt)->empty());
  EXPECT_EQ(search_content_entries(root, "lion", std::nullopt)->size(), 1u);
}

// ---- create_context_pack

TEST(CreateContextPack, ScansFirstThenFollowsTheDisk) {
  TempDir dir;
  dir.write("a.md", "# Title\n\nkiwi fruit facts\n");
  // The trailing slash is deliberate: the pack must give back the root as it was passed in, not a
  // tidied form.
  const std::string root = dir.path().string() + "/";
  // No rebuild comes first. Unlike the content search, which finds nothing in a folder never
  // scanned, this call makes the index itself.
  auto pack = create_context_pack({root, "kiwi", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(pack) << pack.error();
  EXPECT_EQ(pack->root_dir, root);
  // 1200 is the budget used when the request gives none.
  EXPECT_EQ(pack->token_budget, 1200u);
  ASSERT_EQ(pack->chunks.size(), 1u);
  EXPECT_NE(pack->chunks[0].text.find("kiwi"), std::string::npos);

  // The next pack sees the change without a rebuild.
  dir.write("a.md", "# Title\n\nmango only now\n");
  pack =
      create_context_pack({root, "kiwi", std::nullopt, std::nullopt, std::vector<std::string>{}});
  // Finding nothing gives a pack without chunks, not an error.
  EXPECT_TRUE(pack->chunks.empty());
  pack = create_context_pack({root, "mango", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_EQ(pack->chunks.size(), 1u);
  // A full rebuild must agree with the step-by-step updates, so the replaced text must not come
  // back.
  ASSERT_TRUE(rebuild_search_index(root));
  EXPECT_TRUE(create_context_pack({root, "kiwi", {}, {}, {}})->chunks.empty());
}

// Values outside the range are moved to its nearest end instead of being refused. The budget runs
// from 64 to 8000, so 9000 becomes 8000 and 10 becomes 64.
TEST(CreateContextPack, BudgetAndLimitAreClamped) {
  TempDir dir;
  for (int i = 0; i < 30; ++i)
    dir.write("d" + std::to_string(i) + ".md", "# H\n\npear " + std::to_string(i) + "\n");
  const std::string root = dir.path().string();
  auto budget = [&](std::optional<std::uint64_t> b) {
    return create_context_pack({root, "pear", b, std::nullopt, std::nullopt})->token_budget;
  };
  EXPECT_EQ(budget(4000), 4000u);
  EXPECT_EQ(budget(9000), 8000u);
  EXPECT_EQ(budget(10), 64u);
  // The budget is set to its maximum so that the number of chunks is bounded by the limit. Without
  // a limit there are 6 chunks; 0 gives 1 and 30 gives 24.
  auto count = [&](std::optional<std::uint64_t> limit) {
    return create_context_pack({root, "pear", 8000, limit, std::nullopt})->chunks.size();
  };
  EXPECT_EQ(count(std::nullopt), 6u);
  EXPECT_EQ(count(8), 8u);
  EXPECT_EQ(count(0), 1u);
  EXPECT_EQ(count(30), 24u);
}

TEST(CreateContextPack, ThroughTheTable) {
  desktop_testing::Bridge bridge;
  TempDir dir;
  dir.write("a.md", "# T\n\nplum\n");
  const std::string root = common::json::compact(common::json::OrderedValue(dir.path().string()));
  // The query is missing as well, but the root is the field that is reported.
  EXPECT_EQ(bridge.call("create_context_pack", R"({"request":{"limit":2}})")->error(),
            "invalid args `request` for command `create_context_pack`: missing field `root_dir`");
  // In the array form the root comes first and the query second, while the reply starts with the
  // query. The two orders are independent.
  const auto reply =
      bridge.call("create_context_pack", R"({"request":[)" + root + R"(,"plum",null,null,null]})");
  ASSERT_TRUE(*reply) << reply->error();
  EXPECT_TRUE(reply->value().starts_with(R"({"query":"plum","root_dir":)" + root +
                                         R"(,"token_budget":1200,"chunks":[{"path":)"))
      << reply->value();
  // "~" is not expanded here, although the path suggestions below do expand it.
  EXPECT_EQ(
      bridge.call("create_context_pack", R"({"request":{"root_dir":"~","query":"x"}})")->error(),
      "Directory does not exist or is not a folder");
}

// ---- suggest_path_entries

TEST(SuggestPathEntries, Modes) {
  TempDir dir;
  const std::string base = dir.path().string();
  dir.write("docs/guide.md", "x");
  dir.write("docs/data.json", "x");
  dir.mkdir("downloads");
  dir.write("Dossier.txt", "x");
  dir.mkdir(".git");
  dir.write("notes.md", "x");
  dir.write("notes.mdx", "x");
  dir.write("notes.m4", "x");
  dir.mkdir("node_modules");
  // The home folder of the test run must offer nothing else, because "~" is expected to suggest
  // exactly this one file.
  const std::string home = std::getenv("HOME");
  std::ofstream(home + "/in-home.md") << "x";

  // Returns names in the order suggested, with the default limit and relative input resolved
  // against the temporary folder.
  auto names = [&](std::string input) {
    auto hits = suggest_path_entries(input, base, std::nullopt);
    EXPECT_TRUE(hits) << input;
    std::vector<std::string> out;
    for (const auto& h : *hits) out.push_back(h.name);
    return out;
  };
  EXPECT_EQ(names("~"), std::vector<std::string>{"in-home.md"});
  // A trailing slash lists the folder's content; without one, the last part is a prefix to match.
  // data.json is left out because it is no document.
  EXPECT_EQ(names("docs/"), std::vector<std::string>{"guide.md"});
  // The prefix ignores case, and folders come before files, so "Dossier.txt" follows "downloads"
  // despite the alphabet.
  EXPECT_EQ(names("do"), (std::vector<std::string>{"docs", "downloads", "Dossier.txt"}));
  // Hidden entries are suggested once the typed prefix starts with a dot; "g" alone does not find
  // .git.
  EXPECT_EQ(names(".g"), std::vector<std::string>{".git"});
  EXPECT_EQ(names("g"), std::vector<std::string>{});
  EXPECT_EQ(names("notes.m"), std::vector<std::string>{"notes.md"});
  // node_modules is suggested here although the path search does not enter it.
  EXPECT_EQ(names("no"), (std::vector<std::string>{"node_modules", "notes.md"}));
  // A folder that does not exist gives an empty list, since the user may still be typing. One that
  // cannot be read is an error, as the next test shows.
  EXPECT_EQ(names("missing/x"), std::vector<std::string>{});

  const auto docs = *suggest_path_entries("docs/", base, std::nullopt);
  EXPECT_EQ(docs.at(0).display_path, "./docs/guide.md");
  // With the base at "/w" the hit lies outside it, so its full path is shown instead of one
  // beginning with "./".
  const auto other = *suggest_path_entries(base + "/docs/", std::string_view("/w"), std::nullopt);
  EXPECT_EQ(other.at(0).display_path, base + "/docs/guide.md");
  EXPECT_EQ(suggest_path_entries("do", base, 0)->size(), 1u);
}

TEST(SuggestPathEntries, UnreadableFolderIsAnError) {
  TempDir dir;
  // The parent must be reachable for the unprivileged user, so that the refusal comes from
  // "closed" itself.
  desktop_testing::open_to_everyone(dir.path());
  dir.mkdir("closed");
  // Access for the owner alone shuts out the unprivileged user while the test can still clean up.
  fs::permissions(dir / "closed", fs::perms::owner_all);
  const std::string input = (dir / "closed").string() + "/";
  EXPECT_EQ(desktop_testing::as_unprivileged([&] {
              auto hits = suggest_path_entries(input, std::nullopt, std::nullopt);
              return hits ? std::string("listed") : hits.error();
            }),
            "Permission denied (os error 13)");
}

// ---- flat and recent lists

TEST(RecentFiles, OrderTiesAndDocuments) {
  TempDir dir, other;
  for (const char* name : {"b.md", "B.md", "sub/a.md", "notes.MD", "notes.mdx", "notes", "c.txt"})
    dir.write(name, "x");
  // Three files share the time 1000 and are then ordered by the bytes of their names, not their
  // paths: "B.md", "a.md", "b.md". By path, "sub/a.md" would come last.
  set_mtime(dir / "b.md", 1000);
  set_mtime(dir / "B.md", 1000);
  set_mtime(dir / "sub/a.md", 1000);
  set_mtime(dir / "notes.MD", 500);
  set_mtime(dir / "c.txt", 2000);
  other.write("target.md", "x");
  // The target lies in another folder and has a fresh time. If the link were followed for its
  // time, it would lead the list instead of coming after c.txt.
  fs::create_symlink(other / "target.md", dir / "link.md");
  set_mtime(dir / "link.md", 1500);  // the link's own time

  const auto recent = get_recent_files(dir.path().string(), std::nullopt);
  ASSERT_TRUE(recent);
  std::vector<std::string> names;
  for (const auto& f : *recent) names.push_back(f.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"c.txt", "link.md", "B.md", "a.md", "b.md", "notes.MD"}));
  // A limit of 0 still gives one file, and 500 gives the six documents there are. "notes" and
  // "notes.mdx" are not among them.
  EXPECT_EQ(get_recent_files(dir.path().string(), 0)->size(), 1u);
  EXPECT_EQ(get_recent_files(dir.path().string(), 500)->size(), 6u);
  EXPECT_EQ(get_flat_files(dir.path().string())->size(), 8u);  // every file, documents or not
  EXPECT_TRUE(get_flat_files(other.path().string() + "/empty-none").error() == kNotAFolderText);
}

TEST(FlatFiles, EmptyFolderAndUnlistableRoot) {
  TempDir dir;
  desktop_testing::open_to_everyone(dir.path());
  EXPECT_TRUE(get_flat_files(dir.path().string())->empty());
  dir.write("closed/a.md", "x");
  fs::permissions(dir / "closed", fs::perms::owner_all);
  const std::string closed = (dir / "closed").string();
  // A root that exists but cannot be listed gives an empty list here, whereas the path suggestions
  // report the same refusal as an error.
  EXPECT_EQ(desktop_testing::as_unprivileged([&] {
              auto files = get_flat_files(closed);
              return files ? "files " + std::to_string(files->size()) : files.error();
            }),
            "files 0");
}

}  // namespace
