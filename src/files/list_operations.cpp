/*
 * Lists the files below a folder, either all of them or the latest documents. The recent list is
 * built on the flat one: it takes the same walk, keeps the documents, sorts them and cuts the
 * list, so path checks and the entry budget live in one place.
 */
#include "files/list_operations.hpp"

#include <algorithm>
#include <filesystem>

#include "files/file_operations.hpp"
#include "files/path_helpers.hpp"
#include "files/walks.hpp"
#include "sandbox/sandbox.hpp"

namespace files {

common::Result<std::vector<FileEntry>> get_flat_files(std::string_view dir_path,
                                                      WalkBoundary boundary) {
  if (auto checked = sandbox::check_path_text(dir_path); !checked)
    return common::fail(checked.error());
  if (!is_existing_folder(dir_path)) return common::fail(kNotAFolderText);
  std::vector<FileEntry> files;
  EntryBudget budget;
  (void)visit_dirs_bounded(std::filesystem::path(std::string(dir_path)), files, budget, boundary);
  return files;
}

common::Result<std::vector<FileEntry>> get_recent_files(std::string_view dir_path,
                                                        std::optional<std::uint64_t> limit,
                                                        WalkBoundary boundary) {
  auto files = get_flat_files(dir_path, boundary);
  if (!files) return files;
  std::vector<FileEntry> docs;
  for (auto& f : *files)
    if (is_browser_document_file(std::filesystem::path(f.path))) docs.push_back(std::move(f));
  // Cutting comes after sorting, so the newest documents survive. The stable sort leaves entries
  // with equal time and name in walk order.
  std::stable_sort(docs.begin(), docs.end(), [](const FileEntry& a, const FileEntry& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name < b.name;
  });
  // A limit of 0 becomes 1, and 100 becomes 48.
  const std::size_t n =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(limit.value_or(12), 1, 48));
  if (docs.size() > n) docs.resize(n);
  return docs;
}

}  // namespace files
