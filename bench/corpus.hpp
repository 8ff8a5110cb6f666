// The benchmark corpus: a deterministic synthetic Markdown workspace (mostly English, some
// Japanese, headings, lists, code fences, nested folders) of a chosen size, shared by the scan,
// search, pack and request benchmarks so their figures describe the same text.
//
// The same seed and size always give byte-identical files. A folder that already holds the
// corpus for those parameters is reused (its marker file says which), so benchmarks that run
// one after another pay for the generation once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace bench_corpus {

// Fills a folder with generated documents and reports how many there are and their total size.
// generate draws a language and a size for each document, has detail::document compose it from
// random sentences, and writes it to a path derived from its number. One Random is passed by
// reference through all of this, so each draw depends on those before it: adding or dropping a
// draw, or editing a word list, changes the text that follows. The totals are also saved in a
// marker file, from which a later call returns them without generating.
struct Summary {
  std::size_t documents = 0;
  std::uint64_t bytes = 0;  // document bytes only
};

// Terms planted in a known number of documents, for searches with known answers: each rare
// term appears in exactly `rare_term_documents` documents.
inline const std::vector<std::string>& rare_terms() {
  // The position of a term decides which documents receive it, so reordering the list moves the
  // terms. bench_cli searches for the first one by default.
  static const std::vector<std::string> terms = {"quokkaflux", "zanthoprism", "velvetquasar"};
  return terms;
}
// The last planting falls on document 2141, counted from zero, so the full number is reached only
// when the corpus has at least 2142 documents.
inline constexpr std::size_t rare_term_documents = 3;

// A small generator with fixed arithmetic: a seed gives the same sequence with any standard
// library, which the standard distributions do not promise. Copying one forks the sequence, so the
// helpers take it by reference.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {  // splitmix64
    // The state advances by an odd constant and wraps modulo 2^64, so it passes through every
    // 64-bit value before repeating. The lines below only mix a copy.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be zero. The modulo favours low results slightly, which is
  // negligible for the small ranges used here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

namespace detail {

// Words are picked by index, so both their order and their number shape the corpus. A repeated
// entry is drawn more often: "token" stands here twice. No entry may be empty, because
// english_sentence reads the first character.
inline const std::vector<std::string_view>& english_words() {
  static const std::vector<std::string_view> words = {
      "the",        "of",           "and",     "to",          "in",       "a",         "is",
      "that",       "for",          "it",      "as",          "with",     "was",       "on",
      "be",         "by",           "this",    "are",         "from",     "or",        "have",
      "an",         "they",         "which",   "one",         "you",      "were",      "all",
      "we",         "when",         "there",   "can",         "been",     "has",       "more",
      "if",         "will",         "would",   "about",       "into",     "only",      "other",
      "new",        "some",         "could",   "time",        "these",    "two",       "may",
      "then",       "first",        "any",     "like",        "now",      "such",      "our",
      "over",       "also",         "most",    "after",       "agent",    "workspace", "document",
      "index",      "search",       "chunk",   "heading",     "patch",    "review",    "approve",
      "context",    "budget",       "token",   "query",       "result",   "folder",    "path",
      "markdown",   "preview",      "editor",  "translation", "server",   "request",   "response",
      "build",      "release",      "version", "config",      "setting",  "option",    "feature",
      "design",     "decision",     "note",    "meeting",     "plan",     "roadmap",   "milestone",
      "task",       "issue",        "bug",     "fix",         "test",     "benchmark", "latency",
      "throughput", "memory",       "cache",   "database",    "schema",   "table",     "column",
      "migration",  "transaction",  "commit",  "rollback",    "thread",   "queue",     "worker",
      "timeout",    "retry",        "error",   "failure",     "success",  "status",    "report",
      "summary",    "architecture", "module",  "interface",   "function", "argument",  "value",
      "record",     "field",        "string",  "number",      "list",     "map",       "set",
      "tree",       "graph",        "node",    "edge",        "link",     "file",      "line",
      "byte",       "offset",       "range",   "limit",       "default",  "minimum",   "maximum",
      "customer",   "product",      "market",  "price",       "growth",   "quarter",   "revenue",
      "team",       "hiring",       "process", "quality",     "security", "privacy",   "access",
      "token",      "secret",       "network", "address",     "device",   "mobile",    "desktop",
      "window",     "menu",         "button",  "dialog",      "keyboard", "shortcut",  "river",
      "mountain",   "forest",       "garden",  "kitchen",     "recipe",   "coffee",    "morning",
      "evening",    "weekend",      "travel",  "station",     "library",  "history",   "science",
      "music",      "careful",      "quick",   "simple",      "complex",  "stable",    "fragile",
      "clear",      "vague",        "early",   "late",        "small",    "large",     "local",
      "remote",     "public",       "private", "shared",      "single",   "update",    "change",
      "remove",     "create",       "rename",  "move",        "copy",     "paste",     "select",
      "measure",    "compare",      "explain", "describe",    "discuss",  "decide",    "deliver",
      "support"};
  return words;
}

// Fragments are joined without spaces, and some already carry their full stop, so a sentence may
// hold several stops or none.
inline const std::vector<std::string_view>& japanese_phrases() {
  static const std::vector<std::string_view> phrases = {
      "この文書は",     "作業スペースの", "検索索引を",         "更新します。", "会議の議事録",
      "設計の決定",     "次の手順で",     "確認してください。", "翻訳された",   "段落です。",
      "変更を承認する", "前に",           "必ず差分を",         "読みます。",   "東京の天気は",
      "晴れでした。",   "新しい機能",     "について",           "説明します。", "性能の測定",
      "結果として",     "速度が",         "向上しました。",     "課題と対策",   "データベース",
      "の移行",         "が完了した。",   "利用者の",           "意見を",       "集めました。"};
  return phrases;
}

inline std::string english_sentence(Random& rng) {
  const auto& words = english_words();
  // 6 to 19 words.
  std::size_t count = 6 + rng.below(14);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view word = words[rng.below(words.size())];
    if (i == 0) {
      // Raises an ASCII lowercase first letter by subtracting 32, so 't' (116) becomes 'T' (84);
      // other characters pass unchanged.
      out += static_cast<char>(word[0] >= 'a' && word[0] <= 'z' ? word[0] - 32 : word[0]);
      out += word.substr(1);
    } else {
      out += ' ';
      out += word;
    }
  }
  out += rng.below(8) == 0 ? "?" : ".";
  return out;
}

inline std::string japanese_sentence(Random& rng) {
  const auto& phrases = japanese_phrases();
  // 3 to 8 phrases.
  std::size_t count = 3 + rng.below(6);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += phrases[rng.below(phrases.size())];
  return out;
}

// One document of roughly `target` bytes.
inline std::string document(Random& rng, std::size_t target, bool japanese,
                            const std::vector<std::string>& planted) {
  // Only list items and paragraphs follow the chosen language; the title and section headings call
  // english_sentence directly, so Japanese documents are mixed.
  auto sentence = [&] { return japanese ? japanese_sentence(rng) : english_sentence(rng); };
  std::string text = "# " + english_sentence(rng) + "\n\n";
  std::size_t section = 0;
  // The size is tested only between whole blocks, so a document can overrun its target by part of
  // a block but never ends inside a code fence.
  while (text.size() < target) {
    // The cases set the mix: of ten equally likely draws, two give a heading, one a list, one a
    // code block and six a paragraph.
    switch (rng.below(10)) {
      case 0:
      case 1:
        text += (rng.below(3) == 0 ? "### " : "## ") + std::string("Section ") +
                std::to_string(++section) + ": " + english_sentence(rng) + "\n\n";
        break;
      case 2:
        // The count, 2 to 6 items, is drawn once in the initialiser; drawing it in the condition
        // would take a new number on each pass.
        for (std::size_t i = 0, n = 2 + rng.below(5); i < n; ++i) text += "- " + sentence() + "\n";
        text += "\n";
        break;
      case 3:
        text += "```\n";
        for (std::size_t i = 0, n = 2 + rng.below(6); i < n; ++i)
          text += "let value_" + std::to_string(rng.below(1000)) + " = compute(" +
                  std::to_string(rng.below(100000)) + ");\n";
        text += "```\n\n";
        break;
      default:
        for (std::size_t i = 0, n = 2 + rng.below(6); i < n; ++i) {
          if (i) text += ' ';
          text += sentence();
        }
        text += "\n\n";
    }
  }
  // Added after the size loop, so a planted term is present however small the target was.
  for (const std::string& term : planted)
    text += "A rare mention of " + term + " closes this document.\n";
  return text;
}

}  // namespace detail

// Writes (or reuses) the corpus in `folder`: documents of 1 to 24 KB until their total reaches
// `target_bytes`, about one in ten in Japanese, spread over nested folders, with a few .txt and
// .markdown files among the .md ones.
inline Summary generate(const std::filesystem::path& folder, std::uint64_t target_bytes,
                        std::uint64_t seed = 20261217) {
  namespace fs = std::filesystem;
  // Seed and size are both in this line, so a change of either rebuilds the folder. A change to
  // the generating code does not show here by itself: unless this text changes too, folders made
  // earlier are still reused.
  const std::string marker_text = "velmora bench corpus v1 seed " + std::to_string(seed) +
                                  " bytes " + std::to_string(target_bytes) + "\n";
  const fs::path marker = folder / ".velmora-corpus";
  Summary summary;
  {
    std::ifstream in(marker);
    std::string first, counts;
    // getline drops the newline, so it is put back for the comparison. Only the marker is read;
    // files added to or missing from the folder are not noticed.
    if (in && std::getline(in, first) && first + "\n" == marker_text && std::getline(in, counts)) {
      if (std::sscanf(counts.c_str(), "%zu %llu", &summary.documents,
                      reinterpret_cast<unsigned long long*>(&summary.bytes)) == 2)
        return summary;
    }
  }
  // Without a matching marker everything in the folder is deleted, so it must be one kept for the
  // corpus alone.
  fs::remove_all(folder);
  fs::create_directories(folder);
  Random rng(seed);
  const auto& terms = rare_terms();
  // Tested before each document, so the total may pass the target by part of the last one. A
  // target of 0 writes only the marker.
  while (summary.bytes < target_bytes) {
    std::size_t n = summary.documents;
    // For term t and copy k the document number is 97 + 13t + 1009k; the second term's third copy
    // goes into 97 + 13 + 2018 = 2128. The nine numbers differ, so no document receives two terms.
    std::vector<std::string> planted;
    // Rare terms go into a few documents spread over the corpus.
    for (std::size_t t = 0; t < terms.size(); ++t)
      for (std::size_t k = 0; k < rare_term_documents; ++k)
        if (n == 97 + t * 13 + k * 1009) planted.push_back(terms[t]);
    bool japanese = rng.below(10) == 0;
    // From 1024 to 24575 bytes, as a target for the text rather than its exact length.
    std::size_t size = 1024 + rng.below(23 * 1024);
    std::string text = detail::document(rng, size, japanese, planted);
    // 17 is tested first, so document 391, a multiple of both 17 and 23, becomes .txt, as does
    // document 0.
    const char* extension = n % 17 == 0 ? ".txt" : n % 23 == 0 ? ".markdown" : ".md";
    char rel[96];
    // Document 391 lands in area-07/topic-05 (391 % 12 = 7, 391 / 12 = 32, 32 % 9 = 5). The number
    // is part of the file name, so paths never collide.
    std::snprintf(rel, sizeof rel, "area-%02zu/topic-%02zu/%s-%05zu%s", n % 12, (n / 12) % 9,
                  japanese ? "nihongo" : "note", n, extension);
    fs::path path = folder / rel;
    fs::create_directories(path.parent_path());
    // Binary mode keeps the bytes on disk equal to text.size(), which is what the summary adds up.
    std::ofstream(path, std::ios::binary) << text;
    ++summary.documents;
    summary.bytes += text.size();
  }
  // Written last: a run interrupted earlier leaves no marker, so the next one starts afresh
  // instead of reusing a partial corpus.
  std::ofstream(marker) << marker_text << summary.documents << ' ' << summary.bytes << '\n';
  return summary;
}

}  // namespace bench_corpus
