#include "translation/bilingual_files.hpp"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "common/file_io.hpp"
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

common::Result<void> write_bilingual_file(std::string_view path, std::string_view japanese,
                                          std::string_view engine, std::string_view api_key,
                                          const BlockTranslator& translate) {
  trace("write_bilingual_file path: " + std::string(path));
  const std::filesystem::path file{std::string(path)};
  std::string existing;
  if (auto read = common::read_text_file(file)) {
    existing = std::move(*read);
  } else {
    // Only a file that is not there is new; overwriting one we could not read (no permission,
    // not UTF-8, a folder) would destroy what we failed to understand.
    struct stat st {};
    const bool missing = ::stat(file.c_str(), &st) != 0 && errno == ENOENT;
    if (!missing) return common::fail(read.error());
  }
  const std::string english = convert_jp_to_en(japanese, existing, engine, api_key, translate);
  return common::write_file_atomic(file, english);
}

}  // namespace translation
