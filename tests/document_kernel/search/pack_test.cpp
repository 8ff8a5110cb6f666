// The index context pack: budget cutting, phase ends, limits and path filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "common/json.hpp"
#include "common/text.hpp"
#include "fixture.hpp"
#include "search_index/pack.hpp"

using namespace search_index;
using search_kernel_test::repeat;
using search_kernel_test::scanned_index;
using testing_support::TempDir;

namespace {

// A text of exactly `chars` characters holding `word` as a whole word at its start.
std::string text_with(std::string_view word, std::size_t chars) {
  std::string out = std::string(word) + " ";
  while (out.size() < chars) out += "x";
  return out;
}

}  // namespace

TEST(IndexPack, TokenEstimate) {
  EXPECT_EQ(estimate_tokens(""), 1u);
  EXPECT_EQ(estimate_tokens("1234567"), 1u);
  EXPECT_EQ(estimate_tokens("12345678"), 2u);
  EXPECT_EQ(estimate_tokens("12345678901"), 2u);
  EXPECT_EQ(estimate_tokens(repeat("a", 400)), 100u);
  EXPECT_EQ(estimate_tokens(repeat("語", 400)), 100u);  // characters, not bytes
}

TEST(IndexPack, ZeroBudgetOrNoTokensGiveNothing) {
  TempDir dir;
  dir.write("a.md", "alpha\n");
  auto index = scanned_index(dir);
  EXPECT_TRUE(index.context_pack("alpha", 0, 5, {})->empty());
  EXPECT_TRUE(index.context_pack("?!", 100, 5, {})->empty());
  EXPECT_EQ(index.context_pack("alpha", 100, 5, {})->size(), 1u);
}

TEST(IndexPack, FirstItemIsCutToTheBudget) {
  TempDir dir;
  const std::string big = text_with("alpha", 1000);
  dir.write("big.md", big);
  dir.write("small.md", "alphabet soup\n");  // would qualify for the substring phase
  auto index = scanned_index(dir);
  auto items = index.context_pack("alpha", 64, 5, {});
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 1u);  // budget spent: no substring phase
  EXPECT_EQ((*items)[0].text, big.substr(0, 256));
  EXPECT_TRUE((*items)[0].score_reason.starts_with("lexical body match: "));
  EXPECT_EQ((*items)[0].path, (dir / "big.md").string());
}

TEST(IndexPack, LaterItemThatDoesNotFitEndsThePhase) {
  TempDir dir;
  dir.write("m1.md", text_with("alpha", 300));
  dir.write("m2.md", text_with("alpha", 300));
  dir.write("s.md", text_with("alphabetical", 500));
  auto index = scanned_index(dir);
  auto items = index.context_pack("alpha", 100, 6, {});
  ASSERT_TRUE(items) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].text.size(), 300u);  // 75 tokens, 25 left
  EXPECT_TRUE((*items)[1].score_reason.starts_with("substring body match: "));
  EXPECT_EQ(common::char_count((*items)[1].text), 100u);  // cut to the 25 tokens left
  EXPECT_EQ((*items)[1].score_reason,
            "substring body match: " + substring_preview((*items)[1].text, {"alpha"}));
  // Both lexical candidates were taken or ended their phase: neither is offered again by the
  // substring phase, which takes s.md.
  EXPECT_EQ((*items)[1].path, (dir / "s.md").string());
}

TEST(IndexPack, LimitAndWholeItems) {
  TempDir dir;
  for (int i = 0; i < 10; ++i)
    dir.write("n" + std::to_string(i) + ".md", "kiwi number " + std::to_string(i) + "\n");
  auto index = scanned_index(dir);
  auto items = index.context_pack("kiwi", 1200, 6, {});
  ASSERT_EQ(items->size(), 6u);
  std::set<std::string> paths;
  for (const auto& item : *items) {
    EXPECT_TRUE(item.text.starts_with("kiwi number "));
    paths.insert(item.path);
  }
  EXPECT_EQ(paths.size(), 6u);
  // A limit of 0 still lets the lexical phase give one item.
  EXPECT_EQ(index.context_pack("kiwi", 1200, 0, {})->size(), 1u);
}

TEST(IndexPack, PathFiltersArePlainPrefixes) {
  TempDir dir;
  // Texts differ: a pack skips a passage it already holds.
  dir.write("docs/a.md", "mango a\n");
  dir.write("docs2/b.md", "mango b\n");
  dir.write("other/c.md", "mango c\n");
  dir.write("docs/d.md", "mangosteen\n");
  auto index = scanned_index(dir);
  auto rel = [&](const ContextPackChunk& c) {
    return std::filesystem::path(c.path).lexically_relative(dir.path()).string();
  };
  auto slash = index.context_pack("mango", 1200, 10, {"docs/"});
  ASSERT_TRUE(slash);
  std::set<std::string> got;
  for (const auto& c : *slash) got.insert(rel(c));
  EXPECT_EQ(got, (std::set<std::string>{"docs/a.md", "docs/d.md"}));

  auto bare = index.context_pack("mango", 1200, 10, {"docs"});
  got.clear();
  for (const auto& c : *bare) got.insert(rel(c));
  EXPECT_EQ(got, (std::set<std::string>{"docs/a.md", "docs/d.md", "docs2/b.md"}));

  EXPECT_EQ(index.context_pack("mango", 1200, 10, {""})->size(), 4u);
  EXPECT_EQ(index.context_pack("mango", 1200, 10, {"nowhere/", "other/"})->size(), 1u);
}

TEST(IndexPack, ChunkJsonKeepsFieldOrderAndNullHeading) {
  TempDir dir;
  dir.write("h.md", "papaya before any heading\n# Later\nmore papaya\n");
  auto index = scanned_index(dir);
  auto items = index.context_pack("papaya", 1200, 5, {});
  ASSERT_EQ(items->size(), 2u);
  const ContextPackChunk* first = nullptr;
  for (const auto& c : *items)
    if (c.line_start == 1) first = &c;
  ASSERT_NE(first, nullptr);
  const std::string json = common::json::compact(to_json(*first));
  EXPECT_TRUE(json.starts_with("{\"path\":\"" + (dir / "h.md").string() +
                               "\",\"heading_path\":null,\"line_start\":1,\"line_end\":1,"
                               "\"modified_time\":"))
      << json;
  EXPECT_NE(json.find(",\"score_reason\":\"lexical body match: "), std::string::npos);
  EXPECT_TRUE(json.ends_with(",\"text\":\"papaya before any heading\"}")) << json;
}

// Vendored copies of one document: a passage already in the pack is not added again, in
// either phase, so the budget goes to other passages; each item still names its own source.
TEST(IndexPack, SkipsAPassageItAlreadyHolds) {
  TempDir dir;
  const std::string section = "# Setup\ninstall the walrus tool with care\n";
  for (const char* copy : {"a/guide.md", "b/vendor/guide.md", "c/vendor/guide.md"})
    dir.write(copy, section);
  dir.write("d/other.md", "# Other\nthe walrus tool, configured\n");
  dir.write("e/more.md", "# More\nwalrusish tools, again install\n");
  auto index = scanned_index(dir);
  auto rel = [&](const ContextPackChunk& c) {
    return std::filesystem::path(c.path).lexically_relative(dir.path()).string();
  };
  for (const char* query : {"walrus tool", "walrus"}) {
    auto items = index.context_pack(query, 1200, 10, {});
    ASSERT_TRUE(items) << items.error();
    std::set<std::string> texts, paths;
    for (const auto& item : *items) {
      EXPECT_TRUE(texts.insert(item.text).second) << query << ": " << item.text;
      paths.insert(rel(item));
    }
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(),
                            [](const std::string& p) { return p.ends_with("guide.md"); }),
              1)
        << query;
    EXPECT_TRUE(paths.contains("d/other.md")) << query;
  }
  // The substring phase skips copies too ("walrusish" is no full-text match of "walru").
  auto items = index.context_pack("walru", 1200, 10, {});
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 3u);
}
