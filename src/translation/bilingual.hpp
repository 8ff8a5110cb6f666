// Bilingual conversion: the Japanese view of an English Markdown document and back, block by
// block. A block is a piece between two "\n\n" separators (empty pieces included); the
// converted blocks are joined with "\n\n" again.
//
// Into Japanese, a document whose embedded comments are all real translations is shown from
// them ("comment mode", no engine); otherwise every block is translated ("translation mode"),
// served from the translation memory when it can be. Back into English, blocks the user did not
// change are given back as the existing file's own blocks, byte for byte; the rest come from
// the memory or an engine. Neither direction fails: a block that cannot be translated keeps its
// text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "translation/block_translation.hpp"

namespace translation {

// Cuts at every "\n\n", left to right.
std::vector<std::string_view> cut_blocks(std::string_view document);

// For each block: whether a fenced code block opened by an earlier block is still open where it
// starts. Such blocks are code cut at a blank line and are never translated.
std::vector<bool> blocks_inside_open_fence(const std::vector<std::string_view>& blocks);

// Comments exist and none is a placeholder.
bool has_valid_comments(std::string_view document);

// The trimmed text before the block's first "<!-- jp:".
std::string_view english_part(std::string_view block);

// `translate_text` with the real engines.
BlockTranslator default_block_translator();

std::string convert_en_to_jp(std::string_view english, std::string_view engine,
                             std::string_view api_key,
                             const BlockTranslator& translate = default_block_translator());

std::string convert_jp_to_en(std::string_view japanese, std::string_view existing_english,
                             std::string_view engine, std::string_view api_key,
                             const BlockTranslator& translate = default_block_translator());

}  // namespace translation
