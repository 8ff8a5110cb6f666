// Path helpers shared by the workspace sandbox and the desktop commands.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace common {

// Lexical normalisation, left to right over the components: "/" starts the result, "." is
// dropped, ".." removes the last component added so far (nothing at "/" or on an empty result),
// any other name is appended. Repeated and trailing separators disappear. Symbolic links are not
// consulted, so a ".." after a link removes the link's own name.
//   /a/./b/../c/ -> /a/c    /.. -> /    ../x -> x    a/.. -> (empty)
std::filesystem::path normalize_path(const std::filesystem::path& path);

// Turns a typed path into an absolute, lexically normalised one: trims Unicode white space,
// expands "~" and "~/rest" from HOME (left alone when HOME is unset; "~user" never expands),
// joins a relative result to `base` (an empty base counts as given), else to the working
// directory, else to "/". Never fails.
std::filesystem::path expand_user_path(std::string_view input,
                                       std::optional<std::string_view> base);

// The document test: the extension of the final name (text after its last "."; a name whose
// only "." is its first character has none), lower-cased, is "md", "markdown" or "txt".
// An extension that is not valid UTF-8 is no document.
bool is_browser_document_file(const std::filesystem::path& path);
// The same test of a single name; allocates nothing for a name whose extension is ASCII (walks
// ask it of every name they list).
bool is_document_name(std::string_view name);

// The directory-first order: folders first, then lower-cased names compared as bytes.
// Stable-sorts anything with `name` and `is_dir` members; lower-cases each name once.
template <class T>
void sort_directory_first(std::vector<T>& items) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(to_lower(items[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const bool a_dir = items[a.second].is_dir, b_dir = items[b.second].is_dir;
    if (a_dir != b_dir) return a_dir;
    return a.first < b.first;  // std::string compares as unsigned bytes
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (auto& [key, index] : keys) sorted.push_back(std::move(items[index]));
  items = std::move(sorted);
}

}  // namespace common
