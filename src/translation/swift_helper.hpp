// The on-device engine ("sequoia"): a small Swift program, the helper, that calls the system's
// Translation framework. The helper source is carried here; the first block of a process
// writes it into a private folder (made by mkdtemp, mode 0700) and compiles it with `swiftc`
// from PATH; every block then runs the helper once:
//
//   helper <source-language> <target-language>      ("ja"/"en" or "en"/"ja")
//   stdin:  the block (UTF-8), closed after the last byte
//   stdout: the translation only
//   stderr: "STATUS: ...", "PREPARING TRANSLATION...", "PREPARATION DONE. TRANSLATING...",
//           "ERROR: <description>" lines
//   exit:   0 after a translation, 1 after an ERROR line
//
// The helper must finish within 2000 ms of its input being closed, or it is killed and reaped.
// Where there is no `swiftc` (any system but macOS) the block fails with
// "Failed to run swiftc compiler: ..." and keeps its text.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace translation {

// The helper's Swift source.
extern const std::string_view kSwiftHelperSource;

inline constexpr std::string_view kLanguagePackMessage =
    "Apple On-Device Translation failed. Please make sure both 'Japanese' and 'English' language "
    "packs are downloaded under 'System Settings > General > Translation' for offline "
    "translation.";

// TMPDIR when set, else "/tmp".
std::filesystem::path temporary_folder();

// One compiled helper and the private folder it lives in. The process uses one instance;
// tests make their own.
class SwiftHelper {
 public:
  explicit SwiftHelper(std::filesystem::path temporary_root);

  // The private folder, once the first compile has made it.
  std::optional<std::filesystem::path> folder();

  // The compiled helper's path, compiling it first when this is the first use or when the
  // stored helper (or its private folder) is gone. Concurrent first uses compile once: the
  // later ones wait and take the stored path. A failed compile stores nothing, so the next
  // block tries again.
  common::Result<std::filesystem::path> get_or_compile();

  // Runs the helper once for `block`; target "en" translates Japanese into English, any other
  // target English into Japanese.
  common::Result<std::string> translate(std::string_view block, std::string_view target);

 private:
  // The stored helper's path while the file is still there.
  std::optional<std::filesystem::path> stored_helper();
  common::Result<std::filesystem::path> private_folder_locked();
  common::Result<std::filesystem::path> compile_locked();

  std::filesystem::path temporary_root_;
  std::mutex compile_mutex_;  // held across a compile, so two first uses compile once
  std::mutex path_mutex_;
  std::optional<std::filesystem::path> folder_;
  std::optional<std::filesystem::path> helper_path_;  // SWIFT_HELPER_PATH; replaced when gone
};

// The process-wide helper, under the temporary folder.
SwiftHelper& process_swift_helper();

common::Result<std::filesystem::path> get_or_compile_swift_helper();
common::Result<std::string> translate_via_sequoia(std::string_view block, std::string_view target);

}  // namespace translation
