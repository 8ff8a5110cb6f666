/*
 * Finds entries by path, passages by content, and completions for a half-typed path. Path search
 * prefers a scanned index and otherwise walks the disk; content search has the index alone;
 * completion reads a single directory and leaves the index out. One shared limit rule caps the
 * three, and the path text is checked before the disk is touched.
 */
#include "files/search_operations.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/io_error.hpp"
#include "common/text.hpp"
#include "files/file_operations.hpp"
#include "files/path_helpers.hpp"
#include "files/walks.hpp"
#include "sandbox/sandbox.hpp"
#include "search_index/index_keeper.hpp"
#include "search_index/search_index.hpp"

namespace files {
namespace fs = std::filesystem;

std::size_t search_limit(std::optional<std::uint64_t> limit) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit.value_or(8), 1, 24));
}

common::Result<std::vector<PathSuggestion>> search_path_entries(std::string_view root_dir,
                                                                std::string_view query,
                                                                std::optional<std::uint64_t> limit,
                                                                WalkBoundary boundary) {
  if (auto checked = sandbox::check_path_text(root_dir); !checked)
    return common::fail(checked.error());
  if (!is_existing_folder(root_dir)) return common::fail(kNotAFolderText);
  const std::string lowered = common::to_lower(common::trim_white_space(query));
  // An empty text is contained in every name, so a blank query ends here instead of matching
  // everything.
  if (lowered.empty()) return std::vector<PathSuggestion>{};
  const std::size_t n = search_limit(limit);
  {
    // A scanned index answers alone, even with nothing, once brought in line with the disk;
    // any failure falls back to the walk.
    auto index = search_index::lend_index(root_dir, search_index::Freshness::if_scanned, boundary);
    if (index) {
      auto scanned = (*index)->has_been_scanned();
      // A failed check and a plain "not scanned" both fall through to the walk.
      if (scanned && *scanned) {
        auto hits = (*index)->search_paths(lowered, n);
        if (hits) {
          std::vector<PathSuggestion> out;
          out.reserve(hits->size());
          for (auto& h : *hits)
            out.push_back({std::move(h.name), std::move(h.path), h.is_dir,
                           std::move(h.display_path), "index"});
          return out;
        }
      }
    }
  }
  // The block above has closed, so the lent index is let go before the walk begins.
  const fs::path root(std::string{root_dir});
  std::vector<PathSuggestion> out;
  EntryBudget budget;
  (void)visit_matching_entries(root, root, lowered, out, n, budget, boundary);
  sort_directory_first(out);
  if (out.size() > n) out.resize(n);
  return out;
}

common::Result<std::vector<ContentSearchEntry>> search_content_entries(
    std::string_view root_dir, std::string_view query, std::optional<std::uint64_t> limit) {
  if (auto checked = sandbox::check_path_text(root_dir); !checked)
    return common::fail(checked.error());
  if (!is_existing_folder(root_dir)) return common::fail(kNotAFolderText);
  // A never-scanned index is not scanned here; a scanned one is brought in line with the disk.
  auto index = search_index::lend_index(root_dir, search_index::Freshness::if_scanned);
  // With no walk to fall back on, a failure to get the index is reported here, unlike in path
  // search.
  if (!index) return common::fail(index.error());
  auto scanned = (*index)->has_been_scanned();
  // A failed scan check is answered like a folder never scanned: with an empty list.
  if (!scanned || !*scanned) return std::vector<ContentSearchEntry>{};
  return (*index)->search_content(query, search_limit(limit));
}

common::Result<std::vector<PathSuggestion>> suggest_path_entries(
    std::string_view input_path, std::optional<std::string_view> base_dir,
    std::optional<std::uint64_t> limit) {
  const std::string_view trimmed = common::trim_white_space(input_path);
  const std::size_t n = search_limit(limit);
  const fs::path expanded = expand_user_path(trimmed, base_dir);
  // Checked after expansion, because the expanded path is the one that reaches the disk.
  if (auto checked = sandbox::check_path_text(expanded.native()); !checked)
    return common::fail(checked.error());

  const bool listing_mode = trimmed == "." || trimmed == ".." || trimmed == "~" ||
                            trimmed.ends_with('/') || trimmed.ends_with('\\');
  fs::path folder;
  std::string prefix;
  if (listing_mode) {
    folder = expanded;
  } else {
    // For "/docs/re" the folder is "/docs" and the prefix "re". A path without components falls
    // back to "/".
    folder = lexical_parent(expanded.native()).value_or("/");
    prefix = common::lossy_utf8(final_name(expanded.native()).value_or(""));
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};

  // In listing mode the prefix stays empty, so dot names remain hidden.
  const bool offer_dot_names = prefix.starts_with('.');
  const std::string lower_prefix = common::to_lower(prefix);
  std::optional<fs::path> display_base;
  if (base_dir) display_base = fs::path(std::string(*base_dir));

  DIR* listing = ::opendir(folder.c_str());
  if (!listing) return common::fail(common::last_io_error_text());
  std::vector<PathSuggestion> out;
  // Skipped entries do not count towards n: reading goes on until n are accepted or the folder
  // ends. The order readdir gives is unspecified, and the sort after the loop arranges only what
  // was kept.
  while (out.size() < n) {
    const dirent* e = ::readdir(listing);
    if (!e) break;
    // Needed because a prefix of "." would otherwise let these two through.
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string name = common::lossy_utf8(e->d_name);
    if (name.starts_with('.') && !offer_dot_names) continue;
    if (!lower_prefix.empty() && !common::to_lower(name).starts_with(lower_prefix)) continue;
    // Built from the raw bytes, not the decoded name, so that a name that is not valid UTF-8 still
    // leads to its file.
    const fs::path path = folder / e->d_name;
    // stat follows links, so a link to a folder is offered as a folder. When stat fails, as for a
    // dangling link, the entry stays only if it passes the document test.
    const bool is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!is_dir && !is_browser_document_file(path)) continue;
    out.push_back(filesystem_suggestion(path, std::move(name), is_dir, display_base));
  }
  ::closedir(listing);
  sort_directory_first(out);
  if (out.size() > n) out.resize(n);
  return out;
}

}  // namespace files
