/*
 * Tests how a document is cut into blocks, how English becomes the Japanese view, and how an
 * edited view becomes English again. A document with valid jp comments is shown from those
 * comments; in others, blocks to be translated come from the memory or the engine. On the way back
 * the existing English file is passed along, so that untouched blocks can return with their
 * original bytes. The memory outlives a single test, so many texts carry suffixes such as -k or -e
 * that keep one test from answering for another.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "fake_engine.hpp"
#include "translation/bilingual.hpp"
#include "translation/memory.hpp"

namespace translation {
namespace {

using testing_support::fake_translator;
using testing_support::to_kana;

struct Captured {
  std::string text;
  std::string trace;
};

// The conversion has to finish before the capture is read, so its result is held in a local first.
Captured to_jp(std::string_view en, std::string_view engine, std::atomic<int>* calls = nullptr) {
  testing::internal::CaptureStdout();
  std::string out = convert_en_to_jp(en, engine, "", fake_translator(calls));
  return {std::move(out), testing::internal::GetCapturedStdout()};
}

// `existing` is the English file the view belongs to, from which unchanged blocks are recovered.
Captured to_en(std::string_view jp, std::string_view existing, std::string_view engine,
               std::atomic<int>* calls = nullptr) {
  testing::internal::CaptureStdout();
  std::string out = convert_jp_to_en(jp, existing, engine, "", fake_translator(calls));
  return {std::move(out), testing::internal::GetCapturedStdout()};
}

TEST(Blocks, CutAtEveryEmptyLineWhateverTheLineEnding) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view doc;
    V blocks;
    V separators;
  };
  // A separator is two line ends in a row, matched from the left. Three line feeds give one
  // separator and leave the third at the head of the next block; four give two separators with an
  // empty block between them.
  const Case cases[] = {
      {"", {""}, {}},
      {"A\n\n\n\nB", {"A", "", "B"}, {"\n\n", "\n\n"}},
      {"A\n\n\nB", {"A", "\nB"}, {"\n\n"}},
      {"A\n\n", {"A", ""}, {"\n\n"}},
      {"A\r\n\r\nB", {"A", "B"}, {"\r\n\r\n"}},
      {"A\r\nx\r\n\r\n\r\n\r\nB\r\n", {"A\r\nx", "", "B\r\n"}, {"\r\n\r\n", "\r\n\r\n"}},
      {"A\r\n\r\n\r\nB", {"A", "\r\nB"}, {"\r\n\r\n"}},
      {"A\n\r\nB\r\n\nC", {"A", "B", "C"}, {"\n\r\n", "\r\n\n"}},  // mixed endings
      {"\r\n\r\nA", {"", "A"}, {"\r\n\r\n"}},
      {"A\r\rB\n \nC", {"A\r\rB\n \nC"}, {}},  // a lone CR ends no line; a blank is not empty
  };
  for (const auto& c : cases) {
    // Printed as a test value, the document shows its line ends as escapes in a failure message.
    SCOPED_TRACE(testing::PrintToString(std::string(c.doc)));
    const CutDocument cut = cut_document(c.doc);
    EXPECT_EQ(cut.blocks, c.blocks);
    EXPECT_EQ(cut.separators, c.separators);
    EXPECT_EQ(cut_blocks(c.doc), c.blocks);
    // Even the empty document has one block, so the join can start from blocks[0]; there is one
    // separator fewer than there are blocks.
    std::string joined(cut.blocks[0]);
    for (std::size_t i = 0; i < cut.separators.size(); ++i)
      joined.append(cut.separators[i]).append(cut.blocks[i + 1]);
    EXPECT_EQ(joined, c.doc);
  }
}

TEST(Blocks, OpenFenceTracking) {
  const auto blocks = cut_blocks(
      "Text\n\n```py\nx = 1\n\ny = 2\n\n```\n\nAfter\n\n"
      "Intro\n````\na\n\n```\nstill code\n````\n\nOut");
  // A block is flagged when it begins inside a fence opened earlier. The block with ```py opens
  // one and is false; y = 2 and the closing backticks are true. In the second fence three
  // backticks do not close four, so that block is true up to the ```` that ends it, and Out is
  // false.
  const std::vector<bool> expected = {false, false, true, true, false, false, true, false};
  EXPECT_EQ(blocks_inside_open_fence(blocks), expected);
  // Inline code at the start of a line opens nothing.
  EXPECT_EQ(blocks_inside_open_fence(cut_blocks("```npm test``` runs it\n\nNext")),
            (std::vector<bool>{false, false}));
}

TEST(EnToJp, TranslationModeKeepsEveryBlockAndTraces) {
  // The length is 5 + 4 + 4 = 13. The four line feeds make block 1 empty, and the engine is not
  // asked for it, so the trace goes from block 0 to block 2.
  const auto r = to_jp("Alpha\n\n\n\nBeta", "fake");
  EXPECT_EQ(r.text, to_kana("Alpha") + "\n\n\n\n" + to_kana("Beta"));
  EXPECT_EQ(r.trace,
            "[Velmora Debug] convert_en_to_jp start, length: 13\n"
            "[Velmora Debug] has_valid_comments: false\n"
            "[Velmora Debug] Block [0] cache miss, translating to Japanese via engine fake...\n"
            "[Velmora Debug] Block [2] cache miss, translating to Japanese via engine fake...\n");
  // A document ending in a separator keeps it; an empty one stays empty.
  EXPECT_EQ(to_jp("Alpha\n\n", "fake").text, to_kana("Alpha") + "\n\n");
  const auto empty = to_jp("", "fake");
  EXPECT_EQ(empty.text, "");
  EXPECT_NE(empty.trace.find("has_valid_comments: false"), std::string::npos);
  EXPECT_EQ(to_en("", "", "fake").text, "");
}

TEST(EnToJp, CommentModeUsesCommentsWithoutEngine) {
  std::atomic<int> calls = 0;
  // One valid comment puts the whole document in comment mode: World has no comment and is shown
  // in English instead of being translated.
  const auto r = to_jp("Hello-c1\n<!-- jp:\nこんにちは-c1\n-->\n\n\n\nWorld\n\n", "fake", &calls);
  EXPECT_EQ(r.text, "こんにちは-c1\n\nWorld");  // blank blocks are dropped
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(r.trace.find("cache miss"), std::string::npos);
  // The pair from the comment is stored in both directions, so a save can find the English by its
  // Japanese.
  EXPECT_EQ(get_cached_jp("Hello-c1"), "こんにちは-c1");
  EXPECT_EQ(get_cached_en("こんにちは-c1"), "Hello-c1");

  // An empty comment text gives an empty block and stores nothing.
  EXPECT_EQ(to_jp("Empty-c2\n<!-- jp:\n \n-->\n\nNext", "fake").text, "\n\nNext");
  EXPECT_EQ(get_cached_jp("Empty-c2"), std::nullopt);
  // A comment with a blank line inside is valid, but its halves are plain blocks.
  EXPECT_EQ(to_jp("A\n<!-- jp:\nX\n\nY\n-->", "fake").text, "A\n<!-- jp:\nX\n\nY\n-->");
}

TEST(EnToJp, PlaceholderSendsEverythingToTheEngine) {
  std::atomic<int> calls = 0;
  // The bracketed text does not count as a valid comment, so the document is translated block by
  // block and the comment stays visible in the view.
  const auto r = to_jp("Hi-p\n<!-- jp:\n[日本語訳: 訳]\n-->\n\nOk", "fake", &calls);
  EXPECT_NE(r.trace.find("has_valid_comments: false"), std::string::npos);
  EXPECT_EQ(calls, 1);  // the commented block already holds Japanese; "Ok" goes to the engine
  EXPECT_EQ(r.text, "Hi-p\n<!-- jp:\n[日本語訳: 訳]\n-->\n\n" + to_kana("Ok"));
}

TEST(EnToJp, UnknownEngineStillRepairsAndStores) {
  const auto r = to_jp("##   Title-u\n\n  ```\nx\n```", "mock");
  EXPECT_EQ(r.text, "## Title-u\n\n  ```\nx\n```");
  // The key is the text as it stood in the document, before its extra spaces were reduced to one.
  EXPECT_EQ(get_cached_jp("##   Title-u"), "## Title-u");
}

TEST(EnToJp, FailingEngineLeavesTheDocumentUnchanged) {
  const std::string doc = "First-f\n\n## Second-f\n\n\n\nThird-f\n\n";
  EXPECT_EQ(to_jp(doc, "broken").text, doc);
  const std::string view = "最初-f\n\n二番目-f";
  EXPECT_EQ(to_en(view, "", "broken").text, view);
}

TEST(EnToJp, CodeCutAtBlankLinesStaysCode) {
  std::atomic<int> calls = 0;
  // The blank line cuts the code into two blocks. The second, make test with the closing
  // backticks, does not open a fence itself, so it stays code only if the open fence is tracked
  // across blocks. That leaves two blocks for the engine.
  const std::string doc = "Intro-k\n\n```sh\nmake all\n\nmake test\n```\n\nOutro-k";
  const auto r = to_jp(doc, "fake", &calls);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(r.text,
            to_kana("Intro-k") + "\n\n```sh\nmake all\n\nmake test\n```\n\n" + to_kana("Outro-k"));
  EXPECT_EQ(to_en(r.text, doc, "fake", &calls).text, doc);
  EXPECT_EQ(calls, 2);
}

TEST(JpToEn, SkipsBlocksWithoutJapaneseAndUsesMemory) {
  std::atomic<int> calls = 0;
  cache_translation("Known-j", "既知-j");
  // Block 0 has no Japanese, block 1 is in the memory, and block 3 is code although it holds
  // Japanese. Only block 2 reaches the engine, which here gives the same text back.
  const auto r = to_en("English-j\n\n既知-j\n\n未知\n\n```\n日本\n```", "", "fake", &calls);
  EXPECT_EQ(r.text, "English-j\n\nKnown-j\n\n未知\n\n```\n日本\n```");
  EXPECT_EQ(calls, 1);
  EXPECT_NE(r.trace.find("[Velmora Debug] convert_jp_to_en start, jp len: "), std::string::npos);
  EXPECT_NE(r.trace.find("Block [2] cache miss, translating to English via engine fake..."),
            std::string::npos);
}

TEST(JpToEn, SeedsFromCommentsOfTheExistingFile) {
  std::atomic<int> calls = 0;
  const std::string existing = "Morning-s\n<!-- jp:\nおはよう-s\n-->\n\nOther-s";
  // An edited view whose first block still equals the comment.
  const auto r = to_en("おはよう-s\n\n新しい段落", existing, "fake", &calls);
  EXPECT_EQ(calls, 1);
  // The block returns with its comment, as it stands in the file, and not just as the English
  // sentence. The one engine call was for the new paragraph.
  EXPECT_TRUE(r.text.starts_with("Morning-s\n<!-- jp:\nおはよう-s\n-->\n\n"));
  EXPECT_EQ(get_cached_en("おはよう-s"), "Morning-s");
}

TEST(JpToEn, UnchangedSaveGivesTheFileBackByteForByte) {
  const std::vector<std::string> docs = {
      // Colliding translations: both become 注記.
      "Note\n\nNotes\n\n  Note  \n\nNotes\n",
      // Whitespace the memory trims.
      "   Indented-b  \n\n\tTabbed-b\n\n\n\nTail-b \n\n",
      // Code cut at its blank lines, with prose inside the fence.
      "```\nfirst\n\nSecond line of prose\n```\n\nAfter-b",
      // Comment mode with blank runs, an uncommented block and a trailing separator.
      "\n\nHello-b\n<!-- jp:\nこんにちは-b\n-->\n\n\n\nPlain-b\n\n\n\nBye-b\n<!-- "
      "jp:\nさよなら-b\n-->\n\n",
      // Japanese already in the English file.
      "日本語の段落\n\nEnglish-b",
  };
  // The view alone is not enough to restore these: 注記 stands for both Note and Notes, and trimmed
  // spaces are gone from it. The original bytes have to come from `doc`.
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc);
    std::atomic<int> calls = 0;
    for (int read = 0; read < 2; ++read) {  // first read translates, second reads the memory
      const auto view = to_jp(doc, "fake", &calls).text;
      const int before = calls;
      EXPECT_EQ(to_en(view, doc, "fake", &calls).text, doc);
      EXPECT_EQ(calls, before) << "an untouched block reached the engine";
    }
  }
}

TEST(JpToEn, OnlyTheEditedBlockChanges) {
  const std::string doc = "Note\n\nNotes\n\n  Keep-e  \n\nNote";
  const auto view = to_jp(doc, "fake").text;
  // The blocks point into `view`, which has to outlive them.
  auto blocks = cut_blocks(view);
  std::string edited;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i) edited += "\n\n";
    edited += i == 1 ? to_kana("New") : std::string(blocks[i]);
  }
  // Replacing Notes must not disturb the two Note blocks, which share its Japanese, nor the spaces
  // around Keep-e.
  EXPECT_EQ(to_en(edited, doc, "fake").text, "Note\n\nNew\n\n  Keep-e  \n\nNote");
}

// A CRLF document is cut into its paragraphs like any other: an edit to one paragraph sends
// only that one to the engine, every other byte (line endings included) is kept, and the new
// paragraph's lines end like the ones it replaced.
TEST(JpToEn, CrlfDocumentChangesOnlyTheEditedParagraph) {
  // This cuts into five blocks, one of them empty, which leaves four for the engine. The last
  // block includes its final line end; the view loses it, and the save brings it back from `doc`.
  const std::string doc =
      "# Guide-r\r\n\r\nFirst line-r\r\nsecond line-r\r\n\r\nKeep-r\r\n\r\n\r\n\r\nLast-r\r\n";
  std::atomic<int> calls = 0;
  const std::string view = to_jp(doc, "fake", &calls).text;
  EXPECT_EQ(calls, 4) << "one engine call per paragraph";
  EXPECT_EQ(view, to_kana("# Guide-r") + "\r\n\r\n" + to_kana("First line-r\r\nsecond line-r") +
                      "\r\n\r\n" + to_kana("Keep-r") + "\r\n\r\n\r\n\r\n" + to_kana("Last-r"));
  EXPECT_EQ(to_en(view, doc, "fake", &calls).text, doc);
  EXPECT_EQ(calls, 4);

  const CutDocument cut = cut_document(view);
  std::string edited(cut.blocks[0]);
  // Separator i - 1 stands before block i. Block 2 is Keep-r, replaced here by two lines.
  for (std::size_t i = 1; i < cut.blocks.size(); ++i)
    edited.append(cut.separators[i - 1]).append(i == 2 ? "変えた\r\n二行目" : cut.blocks[i]);
  // Engines answer with bare line feeds.
  const auto fake = fake_translator(&calls);
  BlockTranslator engine = [&](std::string_view text, std::string_view target,
                               std::string_view name, std::string_view key) {
    if (text == "変えた\r\n二行目") {
      // This answer bypasses the fake, so it has to be counted here.
      ++calls;
      return common::Result<std::string>("Changed\nline two");
    }
    return fake(text, target, name, key);
  };
  testing::internal::CaptureStdout();
  const std::string saved = convert_jp_to_en(edited, doc, "fake", "", engine);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(saved,
            "# Guide-r\r\n\r\nFirst line-r\r\nsecond line-r\r\n\r\nChanged\r\nline two"
            "\r\n\r\n\r\n\r\nLast-r\r\n");
  EXPECT_EQ(calls, 5);
}

// The save's form of the conversion fails on the first block the engine cannot translate and
// asks nothing more; blocks that need no engine still come back.
TEST(JpToEn, CheckedFormFailsOnAnUntranslatableBlock) {
  std::atomic<int> calls = 0;
  testing::internal::CaptureStdout();
  // Block 0 needs no engine, so the failure names block 1.
  auto failed = convert_jp_to_en_checked("English-c\n\n最初-c\n\n二番目-c", "", "broken", "",
                                         fake_translator(&calls));
  const std::string trace = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(),
            "Block [1] could not be translated into English: Ollama connection error: refused");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(trace.find("Block [2]"), std::string::npos) << trace;

  const std::string doc = "Known-c\n\n```\n日本\n```\n\nPlain-c";
  // The view is made with the working engine and saved with the broken one, so the save can
  // succeed only if no block needs translating.
  const std::string view = to_jp(doc, "fake").text;
  testing::internal::CaptureStdout();
  auto unchanged = convert_jp_to_en_checked(view, doc, "broken", "", fake_translator(&calls));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error();
  EXPECT_EQ(*unchanged, doc);
  // The lenient form keeps the failed block's text, as the page's command expects.
  EXPECT_EQ(to_en("最初-c", "", "broken").text, "最初-c");
}

// Random Markdown through the reversible engine: reading a document and saving the view
// untouched must give the document back, without asking the engine again.
TEST(JpToEn, PropertyUnchangedViewRoundTrips) {
  // The fixed seed lets a failing round come up again in the next run.
  std::mt19937 rng(20261217);
  // Gives 0 to n - 1, so n must not be 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> words = {"alpha", "Beta",  "gamma", "Delta", "note",
                                          "Hello", "world", "x",     "Zeta"};
  auto sentence = [&] {
    std::string s;
    const std::size_t n = 1 + pick(5);
    for (std::size_t i = 0; i < n; ++i) s += (i ? " " : "") + words[pick(words.size())];
    return s;
  };
  // The plain pair of line feeds fills three of the nine entries and is drawn about a third of the
  // time. Runs of three line ends leave one at the head of the next block.
  const std::vector<std::string> separators = {
      "\n\n",        "\n\n", "\n\n", "\n\n\n", "\n\n\n\n", "\r\n\r\n", "\n\r\n", "\r\n\r\n\r\n\r\n",
      "\r\n\r\n\r\n"};

  int comment_docs = 0;
  for (int round = 0; round < 400; ++round) {
    const bool comments = pick(4) == 0;
    std::string doc = pick(6) == 0 ? "\n\n" : "";
    const std::size_t count = 1 + pick(12);
    for (std::size_t b = 0; b < count; ++b) {
      if (b) doc += separators[pick(separators.size())];
      // Case 13, the commented block, can be drawn only when `comments` is set; otherwise the
      // highest value is 12.
      switch (pick(comments ? 14 : 13)) {
        case 0:
          doc += std::string(1 + pick(3), '#') + " " + sentence();
          break;
        case 1:
          doc += sentence() + "\n" + sentence();
          break;
        case 2:
          doc += "- " + sentence() + "\n- " + sentence();
          break;
        case 3:
          doc += sentence() + " ** " + sentence() + " ** end";
          break;
        case 4:
          doc += "```py\nx = 1\n\n" + sentence() + "\n```";
          break;
        case 5:
          doc += "```\ncode\n```";
          break;
        case 6:
          doc += "日本語の段落。";
          break;
        case 7:
          doc += pick(2) ? "Note" : "Notes";
          break;
        case 8:
          doc += "  " + sentence() + "  ";
          break;
        case 9:
          doc += sentence() + "\r\n" + sentence();
          break;
        case 10:
          doc += "1234";
          break;
        case 11:
          doc += "## " + sentence() + "\n" + sentence();
          break;
        case 12:
          // With no closing backticks, the blocks that follow begin inside an open fence until one
          // of them closes it.
          doc += "Intro\n```\n" + sentence();
          break;  // opens a fence mid-block
        case 13:
          doc += sentence() + "\n<!-- jp:\n" + testing_support::to_kana(sentence()) + "\n-->";
          break;
      }
    }
    if (pick(3) == 0) doc += "\n\n";
    if (has_valid_comments(doc)) ++comment_docs;
    SCOPED_TRACE(doc);

    std::atomic<int> calls = 0;
    const std::string view = to_jp(doc, "fake", &calls).text;
    const int after_read = calls;
    ASSERT_EQ(to_en(view, doc, "fake", &calls).text, doc);
    ASSERT_EQ(calls, after_read);
    // The second read meets a memory already filled by the first read and the save. Its view must
    // convert back too, and the final count covers both steps, so neither may ask the engine.
    const std::string again = to_jp(doc, "fake", &calls).text;
    ASSERT_EQ(to_en(again, doc, "fake", &calls).text, doc);
    ASSERT_EQ(calls, after_read);
  }
  // Guards the generator: if commented documents became rare, the loop would still pass while
  // hardly testing comment mode. About 100 of the 400 rounds allow them.
  EXPECT_GT(comment_docs, 20);
}

}  // namespace
}  // namespace translation
