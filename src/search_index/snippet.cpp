#include "search_index/snippet.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "search_index/search.hpp"
#include "search_index/sqlite.hpp"

namespace search_index::detail {

namespace {

constexpr int kColumn = 0;  // chunk_text
constexpr int kWindowTokens = 18;
constexpr std::string_view kEllipsis = "...";

using TokenCallback = FullTextTokenizer::TokenCallback;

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

// The preview of a column-0 text from its matches (in position order, ties by phrase), the
// number of query phrases and its token count; `tokenize(context, callback)` runs the table's
// tokenizer over the text. An error code of the tokenizer is returned as it is.
template <typename Tokenize>
int preview_of(std::string_view whole, const std::vector<Match>& matches, int phrases,
               int column_size, Tokenize&& tokenize, std::string* out) {
  SentenceStarts sentence_starts;
  sentence_starts.text = whole;
  if (int rc = tokenize(&sentence_starts, find_sentence_start); rc != SQLITE_OK) return rc;

  // The window at each match, adjusted to centre the matches it holds, and the window at the
  // start of the sentence the match lies in; the first best score wins.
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
  if (int rc = tokenize(&range, collect_range);
      rc != SQLITE_OK && !(rc == SQLITE_DONE && range.stopped))
    return rc;
  *out = cut(whole, range, matches, column_size);
  return SQLITE_OK;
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
  std::string out;
  const int rc = preview_of(
      std::string_view(text, static_cast<std::size_t>(text_size)), matches, api->xPhraseCount(fts),
      column_size,
      [&](void* into, TokenCallback callback) {
        return api->xTokenize(fts, text, text_size, into, callback);
      },
      &out);
  if (rc != SQLITE_OK) return failed(rc);
  sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

common::Result<void> register_chunk_snippet(fts5_api* api) {
  if (int rc = api->xCreateFunction(api, "chunk_snippet", nullptr, chunk_snippet, nullptr);
      rc != SQLITE_OK)
    return common::fail(sqlite3_errstr(rc));
  return {};
}

ChunkPreviews::ChunkPreviews(ChunkPreviews&&) noexcept = default;
ChunkPreviews::~ChunkPreviews() = default;

namespace {

constexpr std::size_t kMaxPhraseTokens = 64;

int collect_token(void* context, int flags, const char* token, int size, int, int) {
  if (!(flags & FTS5_TOKEN_COLOCATED))
    static_cast<std::vector<std::string>*>(context)->emplace_back(token,
                                                                  static_cast<std::size_t>(size));
  return SQLITE_OK;
}

// Every phrase's matches in a text, as FTS5 lists them: by first token, then by phrase.
struct PhraseMatcher {
  const std::vector<std::vector<std::string>>* phrases = nullptr;
  std::vector<std::uint64_t> open;  // per phrase: bit j set when tokens [p - j, p] match
  std::vector<Match> matches;
  int position = 0;
};

int match_token(void* context, int flags, const char* token, int size, int, int) {
  if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
  auto* matcher = static_cast<PhraseMatcher*>(context);
  const std::string_view here(token, static_cast<std::size_t>(size));
  const auto& phrases = *matcher->phrases;
  for (std::size_t p = 0; p < phrases.size(); ++p) {
    const auto& terms = phrases[p];
    std::uint64_t equal = 0;
    for (std::size_t j = 0; j < terms.size(); ++j)
      if (terms[j] == here) equal |= std::uint64_t{1} << j;
    const std::uint64_t open = ((matcher->open[p] << 1) | 1) & equal;
    matcher->open[p] = open;
    const int last = static_cast<int>(terms.size()) - 1;
    if (open >> last & 1)
      matcher->matches.push_back(
          {static_cast<int>(p), matcher->position - last, static_cast<int>(terms.size())});
  }
  ++matcher->position;
  return SQLITE_OK;
}

}  // namespace

common::Result<std::unique_ptr<FullTextTokenizer>> FullTextTokenizer::make(sqlite3* db) {
  auto found = sql::fts5_interface(db);
  if (!found) return common::fail(found.error());
  fts5_api* api = *found;
  std::unique_ptr<FullTextTokenizer> tokenizer(new FullTextTokenizer());
  void* user_data = nullptr;
  if (api->xFindTokenizer(api, "unicode61", &user_data, &tokenizer->calls_) != SQLITE_OK ||
      tokenizer->calls_.xCreate(user_data, nullptr, 0, &tokenizer->instance_) != SQLITE_OK)
    return common::fail("the full-text tokenizer is not available");
  return tokenizer;
}

FullTextTokenizer::~FullTextTokenizer() {
  if (instance_) calls_.xDelete(instance_);
}

int FullTextTokenizer::run(int flags, std::string_view text, void* context,
                           TokenCallback callback) const {
  return calls_.xTokenize(instance_, context, flags, text.data(), static_cast<int>(text.size()),
                          callback);
}

common::Result<std::vector<std::string>> FullTextTokenizer::query_terms(
    std::string_view token) const {
  std::vector<std::string> terms;
  if (run(FTS5_TOKENIZE_QUERY, token, &terms, collect_token) != SQLITE_OK)
    return common::fail("the query could not be tokenized");
  return terms;
}

common::Result<ChunkPreviews> ChunkPreviews::make(sqlite3* db, std::string_view query,
                                                  std::unique_ptr<FullTextTokenizer> tokenizer) {
  ChunkPreviews previews;
  previews.db_ = db;
  previews.match_ = fts_query(query);
  if (!tokenizer) {
    auto made = FullTextTokenizer::make(db);
    if (!made) return common::fail(made.error());
    tokenizer = std::move(*made);
  }
  bool matchable = true;
  for (const std::string& token : common::query_tokens(query)) {
    auto terms = tokenizer->query_terms(token);
    if (!terms) return common::fail(terms.error());
    matchable = matchable && !terms->empty() && terms->size() <= kMaxPhraseTokens;
    previews.phrases_.push_back(std::move(*terms));
  }
  if (matchable) previews.tokenizer_ = std::move(tokenizer);
  return previews;
}

common::Result<std::string> ChunkPreviews::of(std::int64_t rowid,
                                              std::optional<std::string_view> text) {
  if (!tokenizer_) {
    if (!by_cursor_) {
      auto stmt = sql::Statement::prepare(db_,
                                          "SELECT chunk_snippet(chunk_search) FROM chunk_search "
                                          "WHERE chunk_search MATCH ?1 AND rowid = ?2");
      if (!stmt) return common::fail(stmt.error());
      by_cursor_.emplace(std::move(*stmt));
    }
    by_cursor_->reset();
    by_cursor_->bind(1, std::string_view(match_)).bind(2, rowid);
    auto row = by_cursor_->step();
    if (!row) return common::fail(row.error());
    std::string out = *row ? by_cursor_->column_text(0).value_or("") : "";
    by_cursor_->reset();
    return out;
  }
  if (!text) return "";
  PhraseMatcher matcher;
  matcher.phrases = &phrases_;
  matcher.open.assign(phrases_.size(), 0);
  if (int rc = tokenizer_->run(FTS5_TOKENIZE_AUX, *text, &matcher, match_token); rc != SQLITE_OK)
    return common::fail(sqlite3_errstr(rc));
  // Phrases of different lengths end their matches out of order.
  std::stable_sort(matcher.matches.begin(), matcher.matches.end(),
                   [](const Match& a, const Match& b) {
                     return a.offset != b.offset ? a.offset < b.offset : a.phrase < b.phrase;
                   });
  std::string out;
  const int rc = preview_of(
      *text, matcher.matches, static_cast<int>(phrases_.size()), matcher.position,
      [&](void* into, TokenCallback callback) {
        return tokenizer_->run(FTS5_TOKENIZE_AUX, *text, into, callback);
      },
      &out);
  if (rc != SQLITE_OK) return common::fail(sqlite3_errstr(rc));
  return out;
}

}  // namespace search_index::detail
