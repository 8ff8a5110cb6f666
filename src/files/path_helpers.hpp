// Path helpers of the file operations: typed-path expansion, the short display form, the
// walkers' skip list and the lexical parent.
//
// Paths are byte strings; wherever one becomes text it is decoded lossily (common::path_text).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/paths.hpp"
#include "common/text.hpp"
#include "files/records.hpp"
#include "sandbox/sandbox.hpp"

namespace files {

using common::expand_user_path;
using common::is_browser_document_file;
using common::normalize_path;
using common::sort_directory_first;

// "./rest" for a path below `base` (compared component by component), "." for the base itself,
// else the whole path as text.
std::string display_path_for(const std::filesystem::path& path,
                             const std::optional<std::filesystem::path>& base);

// The suggestion for an entry found on disk (source "filesystem"), shown relative to `base`.
PathSuggestion filesystem_suggestion(const std::filesystem::path& path, std::string name,
                                     bool is_dir, const std::optional<std::filesystem::path>& base);

// Names the walkers neither show nor enter: dot names and eight build/dependency folders.
using sandbox::should_skip_browser_name;

// The path without its last component, decided on the text alone. Trailing separators and "."
// components do not count; "b.md" gives "" (a parent), "/" and "" have none.
std::optional<std::string> lexical_parent(std::string_view path);

// The last component when it is a plain name (not "." or ".."), else nothing.
std::optional<std::string> final_name(std::string_view path);

}  // namespace files
