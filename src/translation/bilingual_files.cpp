#include "translation/bilingual_files.hpp"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "common/file_io.hpp"
#include "common/io_error.hpp"
#include "translation/trace.hpp"

namespace translation {

common::Result<std::string> read_bilingual_file(std::string_view path, std::string_view engine,
                                                std::string_view api_key,
                                                const BlockTranslator& translate) {
  trace("read_bilingual_file path: " + std::string(path));
  auto english = common::read_text_file(std::filesystem::path(std::string(path)));
  if (!english) return common::fail(english.error());
  return convert_en_to_jp(*english, engine, api_key, translate);
}

namespace {

// What a save read: the file's size, modification time and text, or that there was none.
struct ReadState {
  bool exists = false;
  off_t size = 0;
  timespec modified{};
  std::string text;

  bool operator==(const ReadState& other) const {
    return exists == other.exists && size == other.size &&
           modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec && text == other.text;
  }
};

// Only a file that is not there is new; overwriting one we could not read (no permission, not
// UTF-8, a folder) would destroy what we failed to understand, so that fails.
common::Result<ReadState> read_state(const std::filesystem::path& file) {
  ReadState state;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return state;
    return common::fail(common::last_io_error_text());
  }
  auto text = common::read_text_file(file);
  if (!text) return common::fail(text.error());
  state.exists = true;
  state.size = st.st_size;
  state.modified = st.st_mtim;
  state.text = std::move(*text);
  return state;
}

}  // namespace

common::Result<void> write_bilingual_file(std::string_view path, std::string_view japanese,
                                          std::string_view engine, std::string_view api_key,
                                          const BlockTranslator& translate) {
  trace("write_bilingual_file path: " + std::string(path));
  const std::filesystem::path file{std::string(path)};
  auto before = read_state(file);
  if (!before) return common::fail(before.error());
  auto english = convert_jp_to_en_checked(japanese, before->text, engine, api_key, translate);
  if (!english) return common::fail(english.error());
  // Engines can take minutes: a change made meanwhile (an editor, a sync, another save) is
  // not overwritten.
  auto now = read_state(file);
  if (!now || !(*now == *before)) return common::fail(std::string(kChangedDuringSaveText));
  return common::write_file_atomic(file, *english);
}

}  // namespace translation
