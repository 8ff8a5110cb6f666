#include "translation/bilingual.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

#include "common/text.hpp"
#include "translation/comments.hpp"
#include "translation/memory.hpp"
#include "translation/repair.hpp"
#include "translation/trace.hpp"

namespace translation {
namespace {

bool is_blank(std::string_view block) { return common::trim_white_space(block).empty(); }

bool is_fenced(std::string_view block) { return block.starts_with("```"); }

// The separator written before block i: the one that preceded it in its document.
std::string_view separator_before(const CutDocument& doc, std::size_t i) {
  return i == 0 ? std::string_view() : doc.separators[i - 1];
}

// Joins pieces as they come, each after the separator it is given (none before the first).
class Joiner {
 public:
  explicit Joiner(std::size_t reserve) { out_.reserve(reserve); }
  void add(std::string_view piece, std::string_view separator) {
    if (!first_) out_.append(separator);
    first_ = false;
    out_.append(piece);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

// True when the text has line breaks and every one of them is CR LF.
bool breaks_are_crlf(std::string_view text) {
  std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return false;
  for (; nl != std::string_view::npos; nl = text.find('\n', nl + 1))
    if (nl == 0 || text[nl - 1] != '\r') return false;
  return true;
}

// Engines answer with bare line feeds; a block written with CR LF gets its own ending back.
std::string with_crlf_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}

std::string repaired(std::string_view source, std::string_view translated) {
  std::string text =
      normalize_translation_markdown(source, normalize_translation_newlines(source, translated));
  return breaks_are_crlf(source) ? with_crlf_breaks(text) : text;
}

// Finds, for a block of an edited Japanese view, the block of the existing English file it was
// shown for. A block matches when its trimmed text equals the English block itself (shown
// untranslated), the block's memory translation, or its embedded comment, or when the memory
// maps it back to that English block. Position decides between equal views ("Note" and "Notes"
// may share one translation): when the view has as many blocks as the file shows, block i is
// tried against shown block i first; then the first match at or after the cursor wins.
class ExistingBlocks {
 public:
  ExistingBlocks(std::string_view existing, bool comment_mode)
      : doc_(cut_document(existing)),
        blocks_(doc_.blocks),
        comment_mode_(comment_mode),
        keys_(blocks_.size()),
        keys_ready_(blocks_.size(), false) {
    for (std::size_t j = 0; j < blocks_.size(); ++j) {
      if (!dropped(j)) shown_.push_back(j);
    }
  }

  // The block shown at position i of a view with `view_blocks` blocks, when the counts agree.
  std::optional<std::size_t> positional(std::size_t i, std::size_t view_blocks) const {
    if (view_blocks != shown_.size() || i >= shown_.size()) return std::nullopt;
    return shown_[i];
  }

  const std::vector<std::string_view>& blocks() const { return blocks_; }
  std::string_view separator_before(std::size_t j) const {
    return translation::separator_before(doc_, j);
  }

  // Comment mode leaves blank blocks out of the view.
  bool dropped(std::size_t j) const { return comment_mode_ && is_blank(blocks_[j]); }

  std::optional<std::size_t> match(std::string_view block, std::size_t cursor,
                                   std::optional<std::size_t> hint) {
    const std::string_view wanted = common::trim_white_space(block);
    std::optional<std::string> back;  // the memory's English for the block, looked up once
    bool back_done = false;
    auto back_english = [&]() -> const std::optional<std::string>& {
      if (!back_done) {
        back_done = true;
        if (!wanted.empty()) back = get_cached_en(wanted);
      }
      return back;
    };
    auto matches_at = [&](std::size_t j) {
      const auto& keys = keys_of(j);
      if (std::find(keys.begin(), keys.end(), wanted) != keys.end()) return true;
      return back_english() && *back_english() == keys.front();
    };
    if (hint && matches_at(*hint)) return hint;
    std::size_t next = cursor;
    while (next < blocks_.size() && dropped(next)) ++next;
    if (next < blocks_.size() && next != hint && matches_at(next)) return next;
    // A blank block pairs only with the block at the cursor: blanks carry no identity.
    if (wanted.empty() || blocks_.empty()) return std::nullopt;
    build_index();
    std::optional<std::size_t> ahead, behind;
    auto consider = [&](std::string_view key) {
      auto it = index_.find(key);
      if (it == index_.end()) return;
      const auto& list = it->second;
      auto pos = std::lower_bound(list.begin(), list.end(), static_cast<std::uint32_t>(cursor));
      if (pos != list.end() && (!ahead || *pos < *ahead)) ahead = *pos;
      if (pos != list.begin() && (!behind || *(pos - 1) > *behind)) behind = *(pos - 1);
    };
    consider(wanted);
    if (back_english()) consider(*back_english());
    return ahead ? ahead : behind;
  }

 private:
  // Trimmed block first, then its translation and its comment when it has them.
  const std::vector<std::string_view>& keys_of(std::size_t j) {
    if (!keys_ready_[j]) {
      keys_ready_[j] = true;
      auto& keys = keys_[j];
      const std::string_view trimmed = common::trim_white_space(blocks_[j]);
      keys.push_back(trimmed);
      if (!trimmed.empty()) {
        if (auto jp = get_cached_jp(trimmed)) keys.push_back(own(std::move(*jp)));
        if (auto comment = parse_block_to_japanese(trimmed))
          keys.push_back(own(std::move(*comment)));
      }
    }
    return keys_[j];
  }

  std::string_view own(std::string text) { return owned_.emplace_back(std::move(text)); }

  void build_index() {
    if (index_built_) return;
    index_built_ = true;
    for (std::size_t j = 0; j < blocks_.size(); ++j) {
      if (dropped(j)) continue;
      for (std::string_view key : keys_of(j)) {
        auto& list = index_[key];
        if (list.empty() || list.back() != j) list.push_back(static_cast<std::uint32_t>(j));
      }
    }
  }

  CutDocument doc_;
  const std::vector<std::string_view>& blocks_;  // doc_'s
  bool comment_mode_;
  std::vector<std::size_t> shown_;  // blocks that appear in the view
  std::vector<std::vector<std::string_view>> keys_;
  std::vector<bool> keys_ready_;
  std::deque<std::string> owned_;
  bool index_built_ = false;
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> index_;
};

}  // namespace

CutDocument cut_document(std::string_view document) {
  CutDocument doc;
  std::size_t start = 0;  // of the current block
  std::size_t nl = document.find('\n');
  while (nl != std::string_view::npos) {
    // A line break, then an empty line ended by "\n" or "\r\n".
    std::size_t empty_line = 0;
    if (document.substr(nl + 1).starts_with('\n'))
      empty_line = 1;
    else if (document.substr(nl + 1).starts_with("\r\n"))
      empty_line = 2;
    if (empty_line == 0) {
      nl = document.find('\n', nl + 1);
      continue;
    }
    const std::size_t sep = nl > start && document[nl - 1] == '\r' ? nl - 1 : nl;
    const std::size_t end = nl + 1 + empty_line;
    doc.blocks.push_back(document.substr(start, sep - start));
    doc.separators.push_back(document.substr(sep, end - sep));
    start = end;
    nl = document.find('\n', start);
  }
  doc.blocks.push_back(document.substr(start));
  return doc;
}

std::vector<std::string_view> cut_blocks(std::string_view document) {
  return cut_document(document).blocks;
}

std::vector<bool> blocks_inside_open_fence(const std::vector<std::string_view>& blocks) {
  std::vector<bool> inside(blocks.size(), false);
  std::size_t open_run = 0;  // backticks of the open fence; 0 when none is open
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    inside[i] = open_run != 0;
    std::string_view rest = blocks[i];
    while (true) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      for (int spaces = 0; spaces < 3 && line.starts_with(' '); ++spaces) line.remove_prefix(1);
      std::size_t run = 0;
      while (run < line.size() && line[run] == '`') ++run;
      if (open_run == 0) {
        // "```npm test``` runs..." is inline code, not a fence: an opening line's info text
        // holds no backtick.
        if (run >= 3 && line.find('`', run) == std::string_view::npos) open_run = run;
      } else if (run >= open_run) {
        // A closing fence carries nothing but blanks after its backticks.
        const std::string_view tail = line.substr(run);
        if (tail.find_first_not_of(" \t\r") == std::string_view::npos) open_run = 0;
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return inside;
}

bool has_valid_comments(std::string_view document) {
  const auto comments = extract_japanese_comments(document);
  return !comments.empty() &&
         std::none_of(comments.begin(), comments.end(),
                      [](const std::string& c) { return is_placeholder_comment(c); });
}

std::string_view english_part(std::string_view block) {
  const std::size_t marker = block.find("<!-- jp:");
  return common::trim_white_space(block.substr(0, marker));
}

BlockTranslator default_block_translator() {
  return [](std::string_view text, std::string_view target, std::string_view engine,
            std::string_view api_key) { return translate_text(text, target, engine, api_key); };
}

std::string convert_en_to_jp(std::string_view english, std::string_view engine,
                             std::string_view api_key, const BlockTranslator& translate) {
  trace("convert_en_to_jp start, length: " + std::to_string(english.size()));
  const bool comment_mode = has_valid_comments(english);
  trace(std::string("has_valid_comments: ") + (comment_mode ? "true" : "false"));
  const CutDocument doc = cut_document(english);
  const auto& blocks = doc.blocks;
  Joiner out(english.size() * 2);

  if (comment_mode) {
    // Blank blocks are left out: a kept block follows the separator just before it.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::string_view block = blocks[i];
      if (is_blank(block)) continue;
      auto japanese = parse_block_to_japanese(block);
      if (!japanese) {
        out.add(block, separator_before(doc, i));
        continue;
      }
      const std::string_view en = english_part(block);
      if (!en.empty() && !japanese->empty()) cache_translation(en, *japanese);
      out.add(*japanese, separator_before(doc, i));
    }
    return out.take();
  }

  const auto in_fence = blocks_inside_open_fence(blocks);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string_view block = blocks[i];
    const std::string_view separator = separator_before(doc, i);
    if (is_blank(block) || is_fenced(block) || in_fence[i]) {
      out.add(block, separator);
      continue;
    }
    if (auto cached = get_cached_jp(block)) {
      out.add(*cached, separator);
      continue;
    }
    trace("Block [" + std::to_string(i) + "] cache miss, translating to Japanese via engine " +
          std::string(engine) + "...");
    auto translated = translate(block, "jp", engine, api_key);
    if (!translated) {
      out.add(block, separator);
      continue;
    }
    const std::string fixed = repaired(block, *translated);
    cache_translation(block, fixed);
    out.add(fixed, separator);
  }
  return out.take();
}

namespace {

// Both forms of the conversion into English: with `stop_on_failure` a block the engine fails
// on ends it with an error, otherwise the block keeps its Japanese text.
common::Result<std::string> jp_to_en(std::string_view japanese, std::string_view existing_english,
                                     std::string_view engine, std::string_view api_key,
                                     const BlockTranslator& translate, bool stop_on_failure) {
  trace("convert_jp_to_en start, jp len: " + std::to_string(japanese.size()) +
        ", existing en len: " + std::to_string(existing_english.size()));

  ExistingBlocks existing(existing_english, has_valid_comments(existing_english));
  for (std::string_view block : existing.blocks()) {
    const std::string_view trimmed = common::trim_white_space(block);
    auto comment = parse_block_to_japanese(trimmed);
    if (!comment) continue;
    const std::string_view en = english_part(trimmed);
    if (!en.empty() && !comment->empty()) cache_translation(en, *comment);
  }

  const CutDocument view = cut_document(japanese);
  const auto& blocks = view.blocks;
  const auto in_fence = blocks_inside_open_fence(blocks);
  const auto& old_blocks = existing.blocks();
  Joiner out(std::max(japanese.size(), existing_english.size()));
  std::size_t cursor = 0;
  // Where blank blocks that comment mode left out of the view may be restored from: just after
  // the existing block paired with the previous view block (0 at the start), or nowhere.
  constexpr std::size_t kNowhere = std::string_view::npos;
  std::size_t restore_from = 0;
  // Restores the left-out blocks before existing block `to`, each with the separator it had;
  // true when any was restored, so that block `to` follows its own separator too.
  auto restore_dropped = [&](std::size_t to) {
    if (restore_from == kNowhere || restore_from >= to) return false;
    for (std::size_t j = restore_from; j < to; ++j) {
      if (!existing.dropped(j)) return false;
    }
    for (std::size_t j = restore_from; j < to; ++j)
      out.add(old_blocks[j], existing.separator_before(j));
    return true;
  };

  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::string_view block = blocks[i];
    const std::string_view separator = separator_before(view, i);
    if (auto j = existing.match(block, cursor, existing.positional(i, blocks.size()))) {
      const bool restored = restore_dropped(*j);
      out.add(old_blocks[*j], restored ? existing.separator_before(*j) : separator);
      if (*j >= cursor) cursor = *j + 1;
      restore_from = *j + 1;
      continue;
    }
    restore_from = kNowhere;
    if (is_blank(block) || is_fenced(block) || in_fence[i] || !contains_japanese(block)) {
      out.add(block, separator);
      continue;
    }
    if (auto cached = get_cached_en(block)) {
      out.add(*cached, separator);
      continue;
    }
    trace("Block [" + std::to_string(i) + "] cache miss, translating to English via engine " +
          std::string(engine) + "...");
    auto translated = translate(block, "en", engine, api_key);
    if (!translated) {
      if (stop_on_failure) {
        return common::fail("Block [" + std::to_string(i) +
                            "] could not be translated into English: " + translated.error());
      }
      out.add(block, separator);
      continue;
    }
    const std::string fixed = repaired(block, *translated);
    cache_translation(fixed, block);
    out.add(fixed, separator);
  }
  restore_dropped(old_blocks.size());
  return out.take();
}

}  // namespace

std::string convert_jp_to_en(std::string_view japanese, std::string_view existing_english,
                             std::string_view engine, std::string_view api_key,
                             const BlockTranslator& translate) {
  return *jp_to_en(japanese, existing_english, engine, api_key, translate, false);
}

common::Result<std::string> convert_jp_to_en_checked(std::string_view japanese,
                                                     std::string_view existing_english,
                                                     std::string_view engine,
                                                     std::string_view api_key,
                                                     const BlockTranslator& translate) {
  return jp_to_en(japanese, existing_english, engine, api_key, translate, true);
}

}  // namespace translation
