#include "translation/bilingual_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "common/file_io.hpp"
#include "common/io_error.hpp"
#include "translation/trace.hpp"

namespace translation {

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
common::Result<ReadState> read_state(int dir_fd, const std::string& name) {
  ReadState state;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return state;
    return common::fail(common::last_io_error_text());
  }
  auto text = common::read_text_file_at(dir_fd, name);
  if (!text) return common::fail(text.error());
  state.exists = true;
  state.size = st.st_size;
  state.modified = st.st_mtim;
  state.text = std::move(*text);
  return state;
}

common::Result<std::string> read_view(int dir_fd, const std::string& name, std::string_view engine,
                                      std::string_view api_key, const BlockTranslator& translate) {
  auto english = common::read_text_file_at(dir_fd, name);
  if (!english) return common::fail(english.error());
  return convert_en_to_jp(*english, engine, api_key, translate);
}

common::Result<void> write_view(int dir_fd, const std::string& name, std::string_view japanese,
                                std::string_view engine, std::string_view api_key,
                                const BlockTranslator& translate) {
  auto before = read_state(dir_fd, name);
  if (!before) return common::fail(before.error());
  auto english = convert_jp_to_en_checked(japanese, before->text, engine, api_key, translate);
  if (!english) return common::fail(english.error());
  // Engines can take minutes: a change made meanwhile (an editor, a sync, another save) is
  // not overwritten.
  auto now = read_state(dir_fd, name);
  if (!now || !(*now == *before)) return common::fail(std::string(kChangedDuringSaveText));
  return common::write_file_atomic_at(dir_fd, name, *english);
}

}  // namespace

common::Result<std::string> read_bilingual_file(std::string_view path, std::string_view engine,
                                                std::string_view api_key,
                                                const BlockTranslator& translate) {
  trace("read_bilingual_file path: " + std::string(path));
  auto file = common::open_folder_following(std::filesystem::path(std::string(path)));
  if (!file) return common::fail(file.error());
  return read_view(file->folder.get(), file->name, engine, api_key, translate);
}

common::Result<std::string> read_bilingual_file_at(int dir_fd, const std::string& name,
                                                   std::string_view path, std::string_view engine,
                                                   std::string_view api_key,
                                                   const BlockTranslator& translate) {
  trace("read_bilingual_file path: " + std::string(path));
  return read_view(dir_fd, name, engine, api_key, translate);
}

common::Result<void> write_bilingual_file(std::string_view path, std::string_view japanese,
                                          std::string_view engine, std::string_view api_key,
                                          const BlockTranslator& translate) {
  trace("write_bilingual_file path: " + std::string(path));
  auto file = common::open_folder_following(std::filesystem::path(std::string(path)));
  if (!file) return common::fail(file.error());
  return write_view(file->folder.get(), file->name, japanese, engine, api_key, translate);
}

common::Result<void> write_bilingual_file_at(int dir_fd, const std::string& name,
                                             std::string_view path, std::string_view japanese,
                                             std::string_view engine, std::string_view api_key,
                                             const BlockTranslator& translate) {
  trace("write_bilingual_file path: " + std::string(path));
  return write_view(dir_fd, name, japanese, engine, api_key, translate);
}

}  // namespace translation
