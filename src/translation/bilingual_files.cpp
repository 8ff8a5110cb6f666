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

// What a save read: the file's text and its stamp; a missing file reads as the empty text.
// Only a file that is not there is new; overwriting one we could not read (no permission, not
// UTF-8, a folder) would destroy what we failed to understand, so that fails.
common::Result<common::StampedText> read_state(int dir_fd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0) {
    if (errno == ENOENT) return common::StampedText{};
    return common::fail(common::last_io_error_text());
  }
  return common::read_text_file_stamped_at(dir_fd, name);
}

// Still what was read: also a file only touched counts as changed here.
bool unchanged(const common::StampedText& before, const common::StampedText& now) {
  return now.stamp.same_content(before.stamp) &&
         now.stamp.modified_ns == before.stamp.modified_ns && now.text == before.text;
}

common::Result<std::string> read_view(int dir_fd, const std::string& name, std::string_view engine,
                                      std::string_view api_key, const BlockTranslator& translate) {
  auto english = common::read_text_file_at(dir_fd, name);
  if (!english) return common::fail(english.error());
  return convert_en_to_jp(*english, engine, api_key, translate);
}

// The save of every form; with `expected`, the file must hold what it stamps when the save
// starts. `changed_text` is the refusal when it changes while the engine works.
common::Result<common::FileStamp> save_view(int dir_fd, const std::string& name,
                                            std::string_view japanese, std::string_view engine,
                                            std::string_view api_key,
                                            const common::FileStamp* expected,
                                            const std::string& changed_text,
                                            const BlockTranslator& translate) {
  auto before = read_state(dir_fd, name);
  if (!before) return common::fail(before.error());
  if (expected && !before->stamp.same_content(*expected))
    return common::fail(common::kChangedOnDiskText);
  auto english = convert_jp_to_en_checked(japanese, before->text, engine, api_key, translate);
  if (!english) return common::fail(english.error());
  // Engines can take minutes: a change made meanwhile (an editor, a sync, another save) is
  // not overwritten.
  auto now = read_state(dir_fd, name);
  if (!now || !unchanged(*before, *now)) return common::fail(changed_text);
  auto written = common::write_file_atomic_at(dir_fd, name, *english, before->stamp);
  if (!written && written.error() == common::kChangedOnDiskText) return common::fail(changed_text);
  return written;
}

common::Result<common::FileStamp> save_path(std::string_view path, std::string_view japanese,
                                            std::string_view engine, std::string_view api_key,
                                            const common::FileStamp* expected,
                                            const std::string& changed_text,
                                            const BlockTranslator& translate) {
  trace("write_bilingual_file path: " + std::string(path));
  auto file = common::open_folder_following(std::filesystem::path(std::string(path)));
  if (!file) return common::fail(file.error());
  return save_view(file->folder.get(), file->name, japanese, engine, api_key, expected,
                   changed_text, translate);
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
  auto written = save_path(path, japanese, engine, api_key, nullptr,
                           std::string(kChangedDuringSaveText), translate);
  if (!written) return common::fail(written.error());
  return {};
}

common::Result<common::FileStamp> write_bilingual_file(
    std::string_view path, std::string_view japanese, std::string_view engine,
    std::string_view api_key, const common::FileStamp& expected, const BlockTranslator& translate) {
  return save_path(path, japanese, engine, api_key, &expected, common::kChangedOnDiskText,
                   translate);
}

common::Result<void> write_bilingual_file_at(int dir_fd, const std::string& name,
                                             std::string_view path, std::string_view japanese,
                                             std::string_view engine, std::string_view api_key,
                                             const BlockTranslator& translate) {
  trace("write_bilingual_file path: " + std::string(path));
  auto written = save_view(dir_fd, name, japanese, engine, api_key, nullptr,
                           std::string(kChangedDuringSaveText), translate);
  if (!written) return common::fail(written.error());
  return {};
}

}  // namespace translation
