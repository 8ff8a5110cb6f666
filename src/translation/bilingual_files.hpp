// The bilingual file commands: an English file read as its Japanese view, and an edited
// Japanese view saved into the file as English. The command table runs them as tasks; the
// remote bilingual routes run the same bodies.
#pragma once

#include <string>
#include <string_view>

#include "common/file_stamp.hpp"
#include "common/result.hpp"
#include "translation/bilingual.hpp"
#include "translation/block_translation.hpp"

namespace translation {

// The path is used as given (relative to the working folder, no "~" expansion). Fails only
// when the file cannot be read as UTF-8 text, with that I/O error's text.
common::Result<std::string> read_bilingual_file(
    std::string_view path, std::string_view engine, std::string_view api_key,
    const BlockTranslator& translate = default_block_translator());

// The save's refusal when the file changed between its read and its write.
inline constexpr std::string_view kChangedDuringSaveText =
    "The file changed on disk while the save was being translated; nothing was written";

// A missing file counts as an empty English text; any other read failure fails the command
// before anything is written. The view is converted with `convert_jp_to_en_checked`: a block
// the engine cannot translate fails the save with that text. The conversion may take long, so
// the English result is written only when the file is still what was read (existence, size,
// modification time and content), else the save fails with kChangedDuringSaveText. The write
// replaces the file atomically (temporary file, flush, rename; the file's mode is kept);
// missing folders are not created. Nothing is written on any failure.
common::Result<void> write_bilingual_file(
    std::string_view path, std::string_view japanese, std::string_view engine,
    std::string_view api_key, const BlockTranslator& translate = default_block_translator());

// As above, for an editor that holds what it read or last wrote: the file must still hold what
// `expected` stamps when the save starts (an absent stamp: no file). Any change before the
// write fails the save with common::kChangedOnDiskText. Answers the stamp of what it wrote.
common::Result<common::FileStamp> write_bilingual_file(
    std::string_view path, std::string_view japanese, std::string_view engine,
    std::string_view api_key, const common::FileStamp& expected,
    const BlockTranslator& translate = default_block_translator());

// read_bilingual_file and the first write_bilingual_file on the file `name` in the open folder
// `dir_fd`, which is never followed when it is a symbolic link; `path` names the file in the trace
// lines. Whoever checked a path acts through these on the entry it opened (the remote routes,
// beneath the served root).
common::Result<std::string> read_bilingual_file_at(
    int dir_fd, const std::string& name, std::string_view path, std::string_view engine,
    std::string_view api_key, const BlockTranslator& translate = default_block_translator());
common::Result<void> write_bilingual_file_at(
    int dir_fd, const std::string& name, std::string_view path, std::string_view japanese,
    std::string_view engine, std::string_view api_key,
    const BlockTranslator& translate = default_block_translator());

}  // namespace translation
