// Whole-file reads and crash-safe whole-file writes. A write never truncates a document in
// place: it goes to a temporary file beside the target, is flushed, then renamed over it, so a
// crash or a full disk leaves either the old or the new content.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace common {

// The file's bytes; failures are I/O error texts.
Result<std::string> read_file(const std::filesystem::path& path);

// The file's bytes, which must be UTF-8 ("stream did not contain valid UTF-8" otherwise).
Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces (or creates) `name` inside the open folder `dir_fd`. The final name is never
// followed: a symbolic link there is replaced by the new file, not written through. An existing
// regular file's permission bits are kept; a new file gets 0666 less the umask.
Result<void> write_file_atomic_at(int dir_fd, const std::string& name, std::string_view content);

// As above for a path. A final symbolic link is followed to its target first (the target's
// folder receives the temporary file), so writing through a link updates what it points at.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);

}  // namespace common
