// The one-shot commands `fetch`, `search` and `context`: open the workspace, run one kernel
// operation, print its result with one line feed. A failure prints nothing on standard output.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "cli/arguments.hpp"
#include "cli/cli.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "document_kernel/kernel.hpp"

namespace cli {
namespace {

using common::json::Value;
using document_kernel::DocumentKernel;

using document_kernel::kDefaultSearchLimit;

common::Result<DocumentKernel> open_kernel(std::span<const std::string> args) {
  const auto root = option_value(args, "--workspace");
  if (!root) return common::fail("--workspace is required");
  search_index::answer_once();
  // The command line never grants all-files access.
  auto workspace = document_kernel::workspace::Workspace::create(std::string(*root), false);
  if (!workspace) return common::fail(std::move(workspace.error()));
  return DocumentKernel(std::move(*workspace));
}

std::optional<std::uint64_t> number_option(std::span<const std::string> args,
                                           std::string_view name) {
  const auto text = option_value(args, name);
  return text ? parse_unsigned(*text) : std::nullopt;
}

common::Result<void> print(int out_fd, std::string text) {
  text += '\n';
  return common::process::write_all(out_fd, text);
}

// An answer from an index that could not be refreshed is given, with a line that says so.
void note_read_only_index(const DocumentKernel& kernel) {
  if (!kernel.index_read_only()) return;
  (void)common::process::write_all(STDERR_FILENO,
                                   std::string(search_index::kReadOnlyIndexText) + "\n");
}

}  // namespace

common::Result<void> run_fetch(std::span<const std::string> args, int out_fd) {
  const auto path = positional_argument(args);
  if (!path) return common::fail("Usage: velmora fetch <path> --workspace <path>");
  auto kernel = open_kernel(args);
  if (!kernel) return common::fail(std::move(kernel.error()));
  auto document = kernel->fetch_doc(*path);
  if (!document) return common::fail(std::move(document.error()));
  return print(out_fd, common::json::pretty(document_kernel::to_json(*document)));
}

common::Result<void> run_search(std::span<const std::string> args, int out_fd) {
  const auto query = positional_argument(args);
  if (!query) return common::fail("Usage: velmora search <query> --workspace <path>");
  auto kernel = open_kernel(args);
  if (!kernel) return common::fail(std::move(kernel.error()));
  const std::uint64_t limit = number_option(args, "--limit").value_or(kDefaultSearchLimit);
  // Arguments are bytes; a query that is not UTF-8 is searched as its lossy decoding.
  const std::string text = common::lossy_utf8(*query);
  // Written out as each answer is found: beside the freshness check's walk, which a search
  // waits for, rather than after it.
  std::string written;
  const auto write = [&](const std::vector<document_kernel::KernelSearchResult>& results) {
    // A generic value, so every object of the output lists its members sorted by name.
    const Value output =
        Value::object({{"query", text}, {"results", Value(document_kernel::to_json(results))}});
    written = common::json::pretty(output);
  };
  auto results = kernel->search_docs(text, limit, write);
  if (!results) return common::fail(std::move(results.error()));
  note_read_only_index(*kernel);
  if (written.empty()) write(*results);
  return print(out_fd, std::move(written));
}

common::Result<void> run_context(std::span<const std::string> args, int out_fd) {
  const auto query = positional_argument(args);
  if (!query) return common::fail("Usage: velmora context <query> --workspace <path>");
  auto kernel = open_kernel(args);
  if (!kernel) return common::fail(std::move(kernel.error()));
  document_kernel::ContextPackBuildRequest request;
  request.query = common::lossy_utf8(*query);
  request.budget_tokens = number_option(args, "--budget");
  request.include_recent = false;
  request.include_neighbors = false;
  if (const auto format = option_value(args, "--format")) request.format = std::string(*format);
  request.limit = number_option(args, "--limit");
  auto response = kernel->context_pack(std::move(request));
  if (!response) return common::fail(std::move(response.error()));
  note_read_only_index(*kernel);
  if (response->markdown) return print(out_fd, std::move(*response->markdown));
  return print(out_fd, common::json::pretty(document_kernel::context_pack::to_json(*response)));
}

}  // namespace cli
