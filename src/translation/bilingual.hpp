// Bilingual conversion: the Japanese view of an English Markdown document and back, block by
// block. Blocks are cut at empty lines, whatever the line ending: a separator is a line break
// followed by an empty line ("\n\n", "\r\n\r\n" or a mix), and every piece between two
// separators is a block, empty pieces included. The converted blocks are joined with the
// separators they had, so a CRLF document keeps its line endings.
//
// Into Japanese, a document whose embedded comments are all real translations is shown from
// them ("comment mode", no engine); otherwise every block is translated ("translation mode"),
// served from the translation memory when it can be. Back into English, blocks the user did not
// change are given back as the existing file's own blocks, byte for byte; the rest come from
// the memory or an engine. Neither conversion fails: a block that cannot be translated keeps its
// text. A save uses `convert_jp_to_en_checked`, which fails instead, so that no Japanese lands
// in the English file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "translation/block_translation.hpp"

namespace translation {

// A document cut at its separators, left to right. Separator i follows block i; the last block
// has none.
struct CutDocument {
  std::vector<std::string_view> blocks;
  std::vector<std::string_view> separators;  // one fewer than blocks
};
CutDocument cut_document(std::string_view document);

// The blocks of `cut_document`.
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

// As `convert_jp_to_en`, but the first block the engine fails on ends the conversion with
// "Block [i] could not be translated into English: " and the engine's text.
common::Result<std::string> convert_jp_to_en_checked(
    std::string_view japanese, std::string_view existing_english, std::string_view engine,
    std::string_view api_key, const BlockTranslator& translate = default_block_translator());

}  // namespace translation
