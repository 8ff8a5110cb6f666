// The kernel's context pack: request reading, defaults and clamps, the markdown switch and the
// rendered "# Context Pack" document.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "document_kernel/kernel.hpp"
#include "fixture.hpp"
#include "support/temp_dir.hpp"

using namespace document_kernel;
using context_pack::render_markdown;
using search_kernel_test::kernel_for;
using testing_support::TempDir;

namespace {

// Fills in the query alone; the other fields keep their defaults, so a test that sets one or two
// of them shows the effect of those alone.
ContextPackBuildRequest request(std::string query) {
  ContextPackBuildRequest r;
  r.query = std::move(query);
  return r;
}

}  // namespace

// The request is read from a JSON object by field name or from a JSON array by position. Both
// forms are checked here, then the inputs that must be refused.
TEST(KernelPack, ReadsTheRequestRecord) {
  using common::json::read_record;
  // The unknown key "extra", with a nested value, has to be skipped without an error, and an
  // explicit null has to read like an absent field. The format keeps its spelling, since case is
  // dealt with later by wants_markdown.
  auto full = read_record<ContextPackBuildRequest>(
      R"({"query":"q","budget_tokens":10,"include_recent":true,"include_neighbors":null,)"
      R"("format":"Markdown","limit":3,"path_filters":["docs/"],"extra":{"x":[1]}})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->query, "q");
  EXPECT_EQ(full->budget_tokens, 10u);
  EXPECT_EQ(full->include_recent, true);
  EXPECT_EQ(full->include_neighbors, std::nullopt);
  EXPECT_EQ(full->format, "Markdown");
  EXPECT_EQ(full->limit, 3u);
  EXPECT_EQ(full->path_filters, std::vector<std::string>{"docs/"});

  // In the array form the position decides the field: the sixth of the seven elements, 2, becomes
  // the limit, and the nulls leave their fields unset.
  auto array = read_record<ContextPackBuildRequest>(R"(["q",null,null,null,null,2,null])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->limit, 2u);

  // That a field is missing is known once the object ends, so the reported column 11 is that of
  // the closing brace in {"limit":1}.
  EXPECT_EQ(read_record<ContextPackBuildRequest>(R"({"limit":1})").error().message,
            "missing field `query` at line 1 column 11");
  // A repeated key is an error rather than the last value winning. Comparing just the start of the
  // message leaves the position text after it open.
  EXPECT_TRUE(read_record<ContextPackBuildRequest>(R"({"query":"a","query":"b"})")
                  .error()
                  .message.starts_with("duplicate field `query`"));
  // An array must have all its elements: two are too few, even though the rest may be null. A
  // negative limit is refused while reading and does not reach the clamp.
  EXPECT_FALSE(read_record<ContextPackBuildRequest>(R"(["q",null])"));
  EXPECT_FALSE(read_record<ContextPackBuildRequest>(R"({"query":"q","limit":-1})"));
}

// An absent value gets the default, a given one is clamped: budgets to 64..16000 with default
// 1200, limits to 1..50 with default 8. Zero counts as given, so it becomes the lower bound and
// not the default.
TEST(KernelPack, DefaultsAndClamps) {
  using namespace context_pack;
  EXPECT_EQ(effective_budget(std::nullopt), 1200u);
  EXPECT_EQ(effective_budget(0), 64u);
  EXPECT_EQ(effective_budget(10), 64u);
  EXPECT_EQ(effective_budget(64), 64u);
  EXPECT_EQ(effective_budget(5000), 5000u);
  EXPECT_EQ(effective_budget(100000), 16000u);
  EXPECT_EQ(effective_limit(std::nullopt), 8u);
  EXPECT_EQ(effective_limit(0), 1u);
  EXPECT_EQ(effective_limit(200), 50u);

  // Letter case is ignored, but nothing is trimmed, so a space on either side makes the format a
  // different one. The last entry begins with a full-width letter, which must not be taken for its
  // ASCII counterpart.
  const std::pair<std::optional<std::string>, bool> formats[] = {
      {"markdown", true},   {"MARKDOWN", true},    {"MarkDown", true},
      {" markdown", false}, {"markdown ", false},  {"md", false},
      {"json", false},      {std::nullopt, false}, {"ｍarkdown", false},
  };
  for (const auto& [format, wanted] : formats)
    EXPECT_EQ(wants_markdown(format), wanted) << format.value_or("(absent)");
}

// Sixty matching documents are more than the highest limit of 50, so the default and both ends of
// the clamp can be read off the number of items.
TEST(KernelPack, AppliesLimitsAndScansANeverScannedIndex) {
  TempDir dir;
  // Texts differ: a pack skips a passage it already holds.
  for (int i = 0; i < 60; ++i)
    dir.write("p" + std::to_string(i) + ".md", "pear " + std::to_string(i) + "\n");
  auto kernel = kernel_for(dir.path());

  // Nothing has scanned the workspace up to here, so this call has to fill the index itself before
  // it can find eight items.
  auto none = kernel.context_pack(request("pear"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->budget_tokens, 1200u);
  EXPECT_EQ(none->items.size(), 8u);
  EXPECT_EQ(none->markdown, std::nullopt);

  auto r = request("pear");
  r.limit = 0;
  r.budget_tokens = 10;
  auto one = kernel.context_pack(r);
  EXPECT_EQ(one->items.size(), 1u);
  EXPECT_EQ(one->budget_tokens, 64u);

  // The texts are a few bytes each, so 16000 tokens hold far more than fifty of them and the item
  // limit is what ends the pack.
  r.limit = 200;
  r.budget_tokens = 100000;
  auto many = kernel.context_pack(r);
  EXPECT_EQ(many->items.size(), 50u);
  EXPECT_EQ(many->budget_tokens, 16000u);

  // The switches that are accepted but unused change nothing.
  auto plain = request("pear");
  // Comparing the whole serialized answers would also reveal a change in the order, the text or
  // the score reasons of the items.
  auto flagged = request("pear");
  flagged.include_recent = true;
  flagged.include_neighbors = true;
  EXPECT_EQ(common::json::compact(context_pack::to_json(*kernel.context_pack(plain))),
            common::json::compact(context_pack::to_json(*kernel.context_pack(flagged))));
}

// Checks one small pack from the request to both outputs: the Markdown text and the JSON that
// carries it.
TEST(KernelPack, ResponseJsonAndMarkdown) {
  TempDir dir;
  dir.write("top.md", "cherry on top\n");
  auto kernel = kernel_for(dir.path());
  auto r = request("cherry");
  // The mixed case must still switch the rendering on. The budget of 10 is raised to 64, and that
  // raised figure has to appear in the document and in the JSON.
  r.format = "mArKdOwN";
  r.budget_tokens = 10;
  auto pack = kernel.context_pack(r);
  ASSERT_TRUE(pack) << pack.error();
  ASSERT_EQ(pack->items.size(), 1u);
  ASSERT_TRUE(pack->markdown);
  // The budget actually used, and the root-level item under its file name.
  EXPECT_EQ(*pack->markdown,
            "# Context Pack\n\n## Query\n\ncherry\n\n## Budget\n\n64 tokens\n\n## Sources\n\n"
            "### top.md\nLines: 1-1\n\ncherry on top\n\n");
  const std::string json = common::json::compact(context_pack::to_json(*pack));
  // Just the two ends of the JSON are compared, because the item between them holds a path inside
  // the temporary folder, which differs from run to run.
  EXPECT_TRUE(json.starts_with("{\"query\":\"cherry\",\"budget_tokens\":64,\"items\":[{\"path\":"))
      << json;
  EXPECT_TRUE(
      json.ends_with("}],\"markdown\":\"# Context Pack\\n\\n## Query\\n\\ncherry\\n\\n"
                     "## Budget\\n\\n64 tokens\\n\\n## Sources\\n\\n### top.md\\n"
                     "Lines: 1-1\\n\\ncherry on top\\n\\n\"}"))
      << json;
  // Without the Markdown format the key stays in the JSON with the value null, so readers find the
  // same keys in both cases.
  r.format = "json";
  EXPECT_TRUE(common::json::compact(context_pack::to_json(*kernel.context_pack(r)))
                  .ends_with("\"markdown\":null}"));
}

// One rendered pack, byte for byte: headings present, null and empty; a nested path; a query
// with Markdown characters and a line break, copied as it is.
TEST(KernelPack, GoldenRenderedPack) {
  TempDir dir;
  // The items below are made by hand and their files are not written: rendering works from the
  // given texts. The kernel is passed along, and the absolute paths come out relative to its
  // workspace.
  auto kernel = kernel_for(dir.path());
  std::vector<search_index::ContextPackChunk> items = {
      {.path = (dir / "guides/setup.md").string(),
       .heading_path = "Install > Linux",
       .line_start = 12,
       .line_end = 30,
       .modified_time = 1700000000,
       .score_reason = "lexical body match: ...",
       .text = "## Linux\nRun `make`."},
      {.path = (dir / "README.md").string(),
       .heading_path = std::nullopt,
       .line_start = 1,
       .line_end = 4,
       .modified_time = 0,
       .score_reason = "substring body match: x",
       .text = "Intro *text*"},
      {.path = (dir / "notes/empty-heading.md").string(),
       .heading_path = "",
       .line_start = 7,
       .line_end = 7,
       .modified_time = 0,
       .score_reason = "substring body match: x",
       .text = "#"},
  };
  // An empty heading still produces a "Heading: " line with its trailing space, while an absent
  // one drops the line. Modification times and score reasons do not appear.
  const std::string golden =
      "# Context Pack\n"
      "\n"
      "## Query\n"
      "\n"
      "how to *install*\n# on linux?\n"
      "\n"
      "## Budget\n"
      "\n"
      "1200 tokens\n"
      "\n"
      "## Sources\n"
      "\n"
      "### guides/setup.md\n"
      "Heading: Install > Linux\n"
      "Lines: 12-30\n"
      "\n"
      "## Linux\nRun `make`.\n"
      "\n"
      "### README.md\n"
      "Lines: 1-4\n"
      "\n"
      "Intro *text*\n"
      "\n"
      "### notes/empty-heading.md\n"
      "Heading: \n"
      "Lines: 7-7\n"
      "\n"
      "#\n"
      "\n";
  EXPECT_EQ(render_markdown(kernel, "how to *install*\n# on linux?", 1200, items), golden);
  // Without items the document ends after the "Sources" heading and its blank line.
  EXPECT_EQ(render_markdown(kernel, "q", 64, {}),
            "# Context Pack\n\n## Query\n\nq\n\n## Budget\n\n64 tokens\n\n## Sources\n\n");
}
