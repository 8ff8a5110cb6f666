// Path search and content search over a scanned index.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "search_index/search.hpp"

using namespace search_index;
using search_kernel_test::repeat;
using search_kernel_test::scanned_index;
using testing_support::TempDir;

namespace {

// Keeps the hits in result order, so comparing with a vector checks the ranking as well as the
// set. Only the name survives: folders and documents look alike here, which is why tests check
// is_dir and display_path separately.
std::vector<std::string> names(const std::vector<IndexedPathSuggestion>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.name);
  return out;
}

}  // namespace

TEST(PathSearch, FoldersFirstThenExactPrefixAndOther) {
  TempDir dir;
  dir.mkdir("guide");
  dir.mkdir("my-guide-folder");
  dir.mkdir("guides");
  dir.write("guide.md", "x");
  dir.write("my-guide.md", "x");
  dir.write("Guidebook.md", "x");
  // Neither this name nor its path contains "guide", so it must stay out of the six hits below.
  dir.write("other/notes.md", "x");
  auto index = scanned_index(dir);

  // The padding and the capital G are deliberate: the query is trimmed and folded before matching,
  // so this behaves like "guide".
  auto hits = index.search_paths("  Guide ", 20);
  ASSERT_TRUE(hits) << hits.error();
  // All three folders precede all documents, even my-guide-folder, which only contains the query,
  // ahead of guide.md, which starts with it. Within the prefix matches the folded names decide:
  // "guide.md" comes before "guidebook.md" because '.' sorts before 'b'.
  EXPECT_EQ(names(*hits), (std::vector<std::string>{"guide", "guides", "my-guide-folder",
                                                    "guide.md", "Guidebook.md", "my-guide.md"}));
  EXPECT_TRUE((*hits)[0].is_dir);
  EXPECT_FALSE((*hits)[3].is_dir);
  EXPECT_EQ((*hits)[3].path, (dir / "guide.md").string());
  // display_path is the containing folder relative to the scanned root, so an entry directly in
  // the root shows ".".
  EXPECT_EQ((*hits)[3].display_path, ".");

  // The relative path matches too: every entry below a matching folder.
  dir.write("guide/inner.md", "x");
  // The new document was written after the first scan, so the index must be scanned again before a
  // search can find it.
  index = scanned_index(dir);
  // A name cannot contain a slash, so this query can match only through the relative path. The
  // folder "guide" itself lacks "/in" and drops out, leaving one hit.
  auto below = index.search_paths("guide/in", 10);
  ASSERT_TRUE(below);
  ASSERT_EQ(below->size(), 1u);
  EXPECT_EQ((*below)[0].name, "inner.md");
  EXPECT_EQ((*below)[0].display_path, "guide");
}

TEST(PathSearch, LikeWildcardsAreLiteral) {
  TempDir dir;
  dir.write("100%.md", "x");
  dir.write("a_b.md", "x");
  dir.write("axb.md", "x");
  dir.write("back\\slash.md", "x");
  auto index = scanned_index(dir);
  // As a LIKE wildcard, "_" would stand for one character and axb.md would be found too.
  EXPECT_EQ(names(*index.search_paths("a_b", 10)), std::vector<std::string>{"a_b.md"});
  // An unescaped "%" would match all four documents.
  EXPECT_EQ(names(*index.search_paths("%", 10)), std::vector<std::string>{"100%.md"});
  EXPECT_EQ(names(*index.search_paths("\\", 10)), std::vector<std::string>{"back\\slash.md"});
}

// Names and paths are lower-cased in full, as the query is: a capital beyond ASCII is found
// by its small letter and the other way round, in names and in folder names.
TEST(PathSearch, NamesAreFoldedInFull) {
  TempDir dir;
  dir.write("\xC3\x84rger.md", "x");      // Ärger.md
  dir.write("\xC3\xA4rgerlich.md", "x");  // ärgerlich.md
  dir.write("README.md", "x");
  dir.write("\xC3\x84PFEL/liste.md", "x");  // ÄPFEL/liste.md
  dir.write("\xC3\xA4pfel.txt", "x");       // äpfel.txt
  auto index = scanned_index(dir);
  // Also the expected order: once both names are folded they share "ärger", and '.' sorts before
  // 'l'.
  const std::vector<std::string> aerger = {"\xC3\x84rger.md", "\xC3\xA4rgerlich.md"};
  // SQLite's built-in LIKE and lower() fold ASCII letters only, so by themselves they would not
  // equate these two forms of the first letter.
  EXPECT_EQ(names(*index.search_paths("\xC3\x84RGER", 10)), aerger);
  EXPECT_EQ(names(*index.search_paths("\xC3\xA4rger", 10)), aerger);
  EXPECT_EQ(names(*index.search_paths("rger", 10)), aerger);
  EXPECT_EQ(names(*index.search_paths("readme", 10)), std::vector<std::string>{"README.md"});
  // Folder first, then the exact-name-prefix document, then the document below the folder.
  const std::vector<std::string> apfel = {"\xC3\x84PFEL", "\xC3\xA4pfel.txt", "liste.md"};
  for (const char* query : {"\xC3\x84pfel", "\xC3\xA4pfel", "\xC3\x84PFEL"})
    EXPECT_EQ(names(*index.search_paths(query, 10)), apfel) << query;
  // The capital is in the folder name here, so the stored relative path has to be folded as well
  // as the name.
  EXPECT_EQ(names(*index.search_paths("\xC3\xA4pfel/li", 10)),
            std::vector<std::string>{"liste.md"});
}

TEST(PathSearch, BlankQueryAndZeroLimitFindNothing) {
  TempDir dir;
  dir.write("a.md", "x");
  auto index = scanned_index(dir);
  // A query that trims to nothing is a successful empty result, not an error and not a match for
  // every row.
  EXPECT_TRUE(index.search_paths(" \t ", 10)->empty());
  EXPECT_TRUE(index.search_paths("a", 0)->empty());
  EXPECT_EQ(index.search_paths("a", 1)->size(), 1u);
}

TEST(ContentSearch, LexicalHitsThenSubstringHitsWithoutRepeats) {
  TempDir dir;
  dir.write("a.md", "# One\nfoo is here\n");
  dir.write("b.md", "# Two\nand foo again\n");
  dir.write("c.md", "# Three\nonly food\n");
  dir.write("d.md", "# Four\nnothing\n");
  auto index = scanned_index(dir);

  auto hits = index.search_content("foo", 10);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 3u);
  // The order of the two lexical hits is left open, so their names are compared as a set. Both
  // texts also contain "foo" as a substring; the total of three shows that the second phase does
  // not return them again.
  std::set<std::string> lexical = {(*hits)[0].name, (*hits)[1].name};
  EXPECT_EQ(lexical, (std::set<std::string>{"a.md", "b.md"}));
  EXPECT_EQ((*hits)[0].score_reason, "lexical body match");
  EXPECT_EQ((*hits)[1].score_reason, "lexical body match");
  EXPECT_EQ((*hits)[2].name, "c.md");
  EXPECT_EQ((*hits)[2].score_reason, "substring body match");
  // The heading line is part of the chunk text, so it appears in the preview and line_start is 1,
  // while the final newline is dropped.
  EXPECT_EQ((*hits)[2].preview, "# Three\nonly food");
  EXPECT_EQ((*hits)[2].heading_path, "Three");
  EXPECT_EQ((*hits)[2].line_start, 1u);
  EXPECT_EQ((*hits)[2].line_end, 2u);
  EXPECT_EQ((*hits)[2].display_path, ".");
  EXPECT_EQ((*hits)[2].path, (dir / "c.md").string());
  // The lexical preview is the snippet of the chunk text.
  EXPECT_NE((*hits)[0].preview.find("foo"), std::string::npos);

  // A limit the lexical phase fills runs no substring phase.
  auto two = index.search_content("foo", 2);
  // The two whole-word matches use up the limit, so c.md, which has only "food", is left out.
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].score_reason, "lexical body match");
  EXPECT_TRUE(index.search_content("foo", 0)->empty());
}

TEST(ContentSearch, PunctuationOnlyQueryFindsNothing) {
  TempDir dir;
  dir.write("a.md", "!! wow !!\n");
  auto index = scanned_index(dir);
  // The document does contain "!!", but the query holds no word to search for, so even the
  // substring phase must not return it.
  auto hits = index.search_content("!!", 10);
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
}

TEST(ContentSearch, TermsMayMeetInTextHeadingOrPath) {
  TempDir dir;
  dir.write("projects/zebrafish.md", "notes on striped things\n");
  dir.write("other.md", "# Striped\nzebrafishy facts\n");
  // Holds "stripe" but not "zebrafis", so it shows that every term has to be found somewhere.
  dir.write("none.md", "striped only\n");
  auto index = scanned_index(dir);
  // Neither token is a whole word of both: only the substring phase can join them.
  auto hits = index.search_content("ZEBRAFIS stripe", 10);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].name, "other.md");  // path order: other.md < projects/...
  EXPECT_EQ((*hits)[1].name, "zebrafish.md");
  EXPECT_EQ((*hits)[1].display_path, "projects");
  EXPECT_EQ((*hits)[1].score_reason, "substring body match");
}

TEST(ContentSearch, JapaneseFoundBySubstringPhase) {
  TempDir dir;
  dir.write("jp.md", "# 旅行\n東京タワーへ行きました。\n");
  dir.write("en.md", "# Travel\nTokyo tower\n");
  auto index = scanned_index(dir);
  // The word stands inside an unbroken run of Japanese text with no spaces around it, so it is not
  // a whole word to the lexical phase.
  auto hits = index.search_content("タワー", 5);
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].name, "jp.md");
  EXPECT_EQ((*hits)[0].score_reason, "substring body match");
  EXPECT_EQ((*hits)[0].heading_path, "旅行");
  EXPECT_EQ((*hits)[0].preview, "# 旅行\n東京タワーへ行きました。");
}

TEST(ContentSearch, SubstringPreviewCutsInFront) {
  TempDir dir;
  const std::string lead = repeat("abcdefghij", 10);  // 100 characters before the term
  dir.write("p.md", lead + "Needlework " + repeat("z", 300) + "\n");
  auto index = scanned_index(dir);
  auto hits = index.search_content("needle", 5);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  const std::string text = lead + "Needlework " + repeat("z", 300);
  // The term starts at offset 100 and the preview at 52, so 48 characters of context stay in
  // front. The 160 characters are those 48, the 11 of "Needlework " and 101 of the z's; the
  // leading dots come on top of the 160.
  EXPECT_EQ((*hits)[0].preview, "..." + text.substr(52, 160));
}

TEST(ContentSearch, DeletedDocumentsAreNotFound) {
  TempDir dir;
  dir.write("keep.md", "marmalade\n");
  auto gone = dir.write("gone.md", "marmalade and marmaladeish\n");
  auto index = scanned_index(dir);
  EXPECT_EQ(index.search_content("marmalade", 10)->size(), 2u);
  std::filesystem::remove(gone);
  // Removing the file does not touch the index; this second scan has to drop its entry.
  index = scanned_index(dir);
  // One letter short of the word, so the match has to come from the substring phase. Chunks left
  // over from gone.md would match here too and raise the count.
  auto hits = index.search_content("marmalad", 10);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].name, "keep.md");
}
