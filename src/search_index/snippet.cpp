#include "search_index/snippet.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "search_index/sqlite.hpp"

namespace search_index::detail {

namespace {

constexpr int kColumn = 0;  // chunk_text
constexpr int kWindowTokens = 18;
constexpr std::string_view kEllipsis = "...";

// One match of a query phrase in the column: its first token and its length in tokens.
struct Match {
  int phrase;
  int offset;
  int size;
};

// The tokens that begin a sentence: the first one, and each one after white space that follows
// a "." or a ":".
struct SentenceStarts {
  std::string_view text;
  int position = 0;
  std::vector<int> starts;
};

int find_sentence_start(void* context, int flags, const char*, int, int start, int) {
  if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
  auto* found = static_cast<SentenceStarts*>(context);
  if (found->position == 0) {
    found->starts.push_back(0);
  } else {
    int i = start - 1;
    char c = 0;
    for (; i >= 0; --i) {
      c = found->text[static_cast<std::size_t>(i)];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    }
    if (i != start - 1 && (c == '.' || c == ':')) found->starts.push_back(found->position);
  }
  ++found->position;
  return SQLITE_OK;
}

// The byte ranges of the tokens [first, last]; the tokenizer is stopped after the last one.
struct TokenRange {
  int first = 0, last = 0;
  int position = 0;
  bool stopped = false;
  std::vector<int> start, end;
};

int collect_range(void* context, int flags, const char*, int, int start, int end) {
  if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
  auto* range = static_cast<TokenRange*>(context);
  const int position = range->position++;
  if (position < range->first) return SQLITE_OK;
  range->start.push_back(start);
  range->end.push_back(end);
  if (position < range->last) return SQLITE_OK;
  range->stopped = true;
  return SQLITE_DONE;
}

// The matches whose first token lies in [from, from + kWindowTokens), for window starts that
// never decrease: each match enters and leaves once.
class Window {
 public:
  Window(const std::vector<Match>& matches, int phrases)
      : matches_(matches), count_(static_cast<std::size_t>(phrases), 0) {}

  struct Score {
    std::int64_t score = 0;  // 1000 per phrase present, 1 per further match
    int first = -1;          // first token of the first match in the window
    int last = 0;            // token after the last match in the window
  };

  Score at(int from) {
    const std::int64_t until = std::int64_t{from} + kWindowTokens;
    while (right_ < matches_.size() && matches_[right_].offset < until) {
      if (count_[static_cast<std::size_t>(matches_[right_].phrase)]++ == 0) ++distinct_;
      ++right_;
    }
    while (left_ < right_ && matches_[left_].offset < from) {
      if (--count_[static_cast<std::size_t>(matches_[left_].phrase)] == 0) --distinct_;
      ++left_;
    }
    Score out;
    const auto inside = static_cast<std::int64_t>(right_ - left_);
    out.score = 1000 * distinct_ + (inside - distinct_);
    if (inside > 0) {
      out.first = matches_[left_].offset;
      out.last = matches_[right_ - 1].offset + matches_[right_ - 1].size;
    }
    return out;
  }

 private:
  const std::vector<Match>& matches_;
  std::vector<int> count_;
  std::int64_t distinct_ = 0;
  std::size_t left_ = 0, right_ = 0;
};

// Overlapping matches taken together, in order: [start, end] in tokens.
class MergedMatches {
 public:
  explicit MergedMatches(const std::vector<Match>& matches) : matches_(matches) { next(); }
  int start() const { return start_; }
  int end() const { return end_; }
  void next() {
    start_ = end_ = -1;
    for (; next_ < matches_.size(); ++next_) {
      const Match& m = matches_[next_];
      const int last = m.offset - 1 + m.size;
      if (start_ < 0) {
        start_ = m.offset;
        end_ = last;
      } else if (m.offset <= end_) {
        if (last > end_) end_ = last;
      } else {
        break;
      }
    }
  }

 private:
  const std::vector<Match>& matches_;
  std::size_t next_ = 0;
  int start_ = -1, end_ = -1;
};

// The chosen token range copied out of the text. The built-in copies it in pieces that end at
// match boundaries, and each piece stops at a NUL character (it is formatted as a C string);
// the pieces are cut the same way here so even such a text gives the same preview.
std::string cut(std::string_view text, const TokenRange& tokens, const std::vector<Match>& matches,
                int column_size) {
  std::string out;
  auto copy = [&](int from, int to) {
    if (to <= from) return;
    std::string_view piece =
        text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    out.append(piece.substr(0, piece.find('\0')));
  };
  const int range_start = tokens.first;
  const int range_end = tokens.last;
  if (range_start > 0) out += kEllipsis;

  MergedMatches merged(matches);
  while (merged.start() >= 0 && merged.start() < range_start) merged.next();

  int copied = 0;  // byte offset copied up to
  bool open = false;
  for (std::size_t i = 0; i < tokens.start.size(); ++i) {
    const int pos = range_start + static_cast<int>(i);
    const int token_start = tokens.start[i];
    const int token_end = tokens.end[i];
    if (range_start && pos == range_start) copied = token_start;
    if (open && (pos <= merged.start() || merged.start() < 0) && token_start > copied) open = false;
    if (pos == merged.start() && !open) {
      copy(copied, token_start);
      copied = token_start;
      open = true;
    }
    if (pos == merged.end()) {
      open = true;
      copy(copied, token_end);
      copied = token_end;
      merged.next();
    }
    if (pos == range_end) {
      if (open && merged.start() >= 0 && pos >= merged.start()) {
        copy(copied, token_end);
        copied = token_end;
      }
      open = false;
      copy(copied, token_end);
      copied = token_end;
    }
  }
  if (range_end >= column_size - 1) {
    copy(copied, static_cast<int>(text.size()));
  } else {
    out += kEllipsis;
  }
  return out;
}

void chunk_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int,
                   sqlite3_value**) {
  auto failed = [&](int rc) { sqlite3_result_error_code(context, rc); };
  int count = 0;
  if (int rc = api->xInstCount(fts, &count); rc != SQLITE_OK) return failed(rc);
  std::vector<Match> matches;
  for (int i = 0; i < count; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if (int rc = api->xInst(fts, i, &phrase, &column, &offset); rc != SQLITE_OK) return failed(rc);
    if (column == kColumn) matches.push_back({phrase, offset, api->xPhraseSize(fts, phrase)});
  }

  const char* text = nullptr;
  int text_size = 0;
  if (int rc = api->xColumnText(fts, kColumn, &text, &text_size); rc != SQLITE_OK)
    return failed(rc);
  if (!text) return sqlite3_result_null(context);
  int column_size = 0;
  if (int rc = api->xColumnSize(fts, kColumn, &column_size); rc != SQLITE_OK) return failed(rc);
  const std::string_view whole(text, static_cast<std::size_t>(text_size));
  SentenceStarts sentence_starts;
  sentence_starts.text = whole;
  if (int rc = api->xTokenize(fts, text, text_size, &sentence_starts, find_sentence_start);
      rc != SQLITE_OK)
    return failed(rc);

  // The window at each match, adjusted to centre the matches it holds, and the window at the
  // start of the sentence the match lies in; the first best score wins.
  const int phrases = api->xPhraseCount(fts);
  Window at_match(matches, phrases), at_sentence(matches, phrases);
  const std::vector<int>& sentences = sentence_starts.starts;
  const bool try_sentences = !sentences.empty() && column_size > kWindowTokens;
  std::size_t sentence = 0;
  std::int64_t best_score = 0;
  int best_start = 0;
  for (const Match& match : matches) {
    const Window::Score here = at_match.at(match.offset);
    if (here.score > best_score) {
      std::int64_t start =
          here.first - (kWindowTokens - (std::int64_t{here.last} - here.first)) / 2;
      if (start + kWindowTokens > column_size) start = column_size - kWindowTokens;
      if (start < 0) start = 0;
      best_score = here.score;
      best_start = static_cast<int>(start);
    }
    if (!try_sentences) continue;
    while (sentence + 1 < sentences.size() && sentences[sentence + 1] <= match.offset) ++sentence;
    const int sentence_start = sentences[sentence];
    if (sentence_start < match.offset) {
      const std::int64_t score =
          at_sentence.at(sentence_start).score + (sentence_start == 0 ? 120 : 100);
      if (score > best_score) {
        best_score = score;
        best_start = sentence_start;
      }
    }
  }

  // Only the chosen window's tokens are kept: the chunk may hold millions.
  TokenRange range;
  range.first = best_start;
  range.last = best_start + kWindowTokens - 1;
  if (int rc = api->xTokenize(fts, text, text_size, &range, collect_range);
      rc != SQLITE_OK && !(rc == SQLITE_DONE && range.stopped))
    return failed(rc);
  const std::string out = cut(whole, range, matches, column_size);
  sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

common::Result<void> register_chunk_snippet(sqlite3* db) {
  auto stmt = sql::Statement::prepare(db, "SELECT fts5(?1)");
  if (!stmt) return common::fail(stmt.error());
  fts5_api* api = nullptr;
  sqlite3_bind_pointer(stmt->handle(), 1, &api, "fts5_api_ptr", nullptr);
  if (auto row = stmt->step(); !row) return common::fail(row.error());
  if (!api) return common::fail("FTS5 is not available");
  if (int rc = api->xCreateFunction(api, "chunk_snippet", nullptr, chunk_snippet, nullptr);
      rc != SQLITE_OK)
    return common::fail(sqlite3_errstr(rc));
  return {};
}

}  // namespace search_index::detail
