/*
 * Answers questions about one workspace from two sources: the index, for status and leases, and
 * the file system, for listings, single documents and recent files. Each call starts from
 * workspace_, whose root text names the index and whose sandbox resolves the paths callers pass
 * in. Failures travel back as error texts in a Result. No state is kept between calls here, so
 * each one looks at the index or the disk afresh.
 */
#include "document_kernel/kernel.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/file_io.hpp"
#include "common/io_error.hpp"
#include "common/text.hpp"
#include "document_kernel/scanner.hpp"

namespace document_kernel {

namespace fs = std::filesystem;
using common::fail;
using common::Result;

namespace {

KernelStatus kernel_status(const Workspace& workspace, const search_index::IndexStatus& status) {
  return KernelStatus{
      .workspace = workspace.root_display(),
      .allow_all_files = workspace.allow_all_files(),
      .index_state = status.state,
      .indexed_files = static_cast<std::uint64_t>(status.file_count),
      .stale_files = static_cast<std::uint64_t>(status.stale_count),
      .last_scan_time = status.last_scan_time,
  };
}

}  // namespace

Result<KernelStatus> DocumentKernel::status() const {
  auto status = search_index::index_status(workspace_.root_display());
  if (!status) return fail(status.error());
  return kernel_status(workspace_, *status);
}

// Any lack of an answer becomes nullopt, so a caller that needs the status or an error text has to
// call status() instead.
std::optional<KernelStatus> DocumentKernel::known_status() const {
  auto status = search_index::known_index_status(workspace_.root_display());
  if (!status) return std::nullopt;
  return kernel_status(workspace_, *status);
}

Result<KernelDirectoryTree> DocumentKernel::list_tree(std::optional<std::string_view> path) const {
  return scanner::list_tree(workspace_, path);
}

Result<KernelDocument> DocumentKernel::fetch_doc(std::string_view path) const {
  auto resolved = workspace_.resolve_existing(path);
  if (!resolved) return fail(resolved.error());
  // With an error code, a failed lookup makes is_regular_file return false instead of throwing,
  // and the caller gets kNotDocumentText.
  std::error_code ec;
  if (!fs::is_regular_file(*resolved, ec) || !workspace::is_document_file(*resolved))
    return fail(kNotDocumentText);
  // Read beneath the root by the checked path, never by its text again.
  auto root = workspace_.open_root();
  if (!root) return fail(root.error());
  // The entry may have been replaced since the check above. O_NONBLOCK keeps the open from waiting
  // on a pipe that has no writer, and O_NOCTTY keeps a terminal from becoming the controlling one.
  auto file = root->open(*resolved, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return fail(file.error());
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return fail(common::last_io_error_text());
  // This test is on the opened descriptor, so it holds for the very file that is read next,
  // whatever the path now names.
  if (!S_ISREG(st.st_mode)) return fail(kNotDocumentText);
  auto content = common::read_text_from(*file);
  if (!content) return fail(content.error());
  return KernelDocument{
      .path = common::path_text(*resolved),
      .relative_path = workspace_.relative_path(*resolved),
      .content = std::move(*content),
      .modified = scanner::modified_secs(st),
      .size = static_cast<std::uint64_t>(st.st_size),
  };
}

Result<std::vector<KernelFileEntry>> DocumentKernel::recent_docs(std::uint64_t limit) const {
  std::vector<KernelFileEntry> docs;
  auto walked = scanner::visit_docs(workspace_, workspace_.root(), docs);
  if (!walked) return fail(walked.error());
  std::vector<std::pair<std::string, KernelFileEntry>> keyed;
  keyed.reserve(docs.size());
  // The lower-cased name is worked out once per entry, not at each comparison. Reading e.name
  // beside std::move(e) works because the key is built before emplace_back moves the entry.
  for (KernelFileEntry& e : docs) keyed.emplace_back(common::to_lower(e.name), std::move(e));
  // Entries (300, "b.md"), (300, "A.md") and (500, "c.md") come out as c.md, A.md, b.md. Equal
  // time and equal lower-cased name keep the order of the walk.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.modified != b.second.modified) return a.second.modified > b.second.modified;
    return a.first < b.first;
  });
  // A limit of 0 gives one document and 500 gives 100. It only trims the result: the whole
  // workspace has been walked and sorted by then.
  limit = std::clamp<std::uint64_t>(limit, 1, kMaxRecentLimit);
  std::vector<KernelFileEntry> out;
  for (auto& [key, e] : keyed) {
    if (out.size() >= limit) break;
    out.push_back(std::move(e));
  }
  return out;
}

bool DocumentKernel::index_read_only() const {
  return search_index::answers_read_only(workspace_.root_display());
}

Result<void> DocumentKernel::check_query(std::string_view query) {
  // Counts characters, not bytes, and a query of exactly kMaxQueryChars passes.
  if (common::char_count(query) > kMaxQueryChars)
    return fail("query is too long (at most " + std::to_string(kMaxQueryChars) + " characters)");
  return {};
}

Result<search_index::IndexLease> DocumentKernel::ready_index(std::string_view root,
                                                             const sandbox::RootFolder* boundary) {
  return search_index::lend_index(root, search_index::Freshness::current, boundary);
}

Result<search_index::IndexLease> DocumentKernel::ready_index(std::string_view root,
                                                             const search_index::Answer& answer) {
  return search_index::lend_index(root, search_index::Freshness::current, nullptr, answer);
}

}  // namespace document_kernel
