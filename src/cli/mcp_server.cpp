/*
 * Maps MCP method calls onto one document kernel and wraps what it returns in the shapes MCP
 * expects. Each request comes from the line loop started in run_mcp_stdio into `handle`, which
 * picks by method name; call_tool and read_resource then pick the kernel operation. Tool values
 * pass through tool_result and resource values through resource_result, which differ in how they
 * report a failed operation. The server's own state is just the kernel; the one flag shared by
 * calls is the one that limits the read-only index note.
 */
#include "cli/mcp_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "cli/cli.hpp"
#include "cli/mcp_catalog.hpp"
#include "common/json.hpp"
#include "search_index/index_keeper.hpp"

namespace cli {
namespace {

using common::json::OrderedValue;
using common::json::Value;

using document_kernel::kDefaultRecentLimit;
using document_kernel::kDefaultSearchLimit;

// A text argument counts only when the member holds a JSON string.
std::optional<std::string> text_arg(const Value& args, const char* name) {
  // Params arrive unchecked from the client, so null, an array or a plain value has to be turned
  // away before the member lookup.
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A number argument counts only when the member holds an integer of 0 or more written without
// fraction or exponent (5.5, -1, 1e1 and "5" are missing).
std::optional<std::uint64_t> number_arg(const Value& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(name);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

RpcError invalid_params(std::string message) { return {kRpcInvalidParams, std::move(message)}; }

Value text_content(std::string text) {
  return Value::array({Value::object({{"type", "text"}, {"text", std::move(text)}})});
}

// A tool's value becomes a generic value first, so its text lists members sorted by name.
MethodResult tool_result(const common::Result<Value>& value) {
  if (!value) return Value::object({{"content", text_content(value.error())}, {"isError", true}});
  // A success has no "isError" member at all, so its absence means the tool worked.
  return Value::object({{"content", text_content(common::json::pretty(*value))}});
}

// Turns a kernel record into the generic value tool_result takes, and passes an error through
// unchanged so the two calls can be nested. T needs a `document_kernel::to_json` overload.
template <class T>
common::Result<Value> sorted(const common::Result<T>& record) {
  if (!record) return common::fail(record.error());
  return Value(document_kernel::to_json(*record));
}

// A resource's value keeps its record's field order.
template <class T>
MethodResult resource_result(std::string_view uri, const common::Result<T>& record) {
  if (!record) return std::unexpected(RpcError{kRpcInternalError, record.error()});
  Value item = Value::object({{"uri", std::string(uri)},
                              {"mimeType", "application/json"},
                              {"text", common::json::pretty(document_kernel::to_json(*record))}});
  return Value::object({{"contents", Value::array({std::move(item)})}});
}

// The session's log (standard error) says once that searches come from an index that could
// not be refreshed; the answers keep their shape.
void note_read_only_index_once(const document_kernel::DocumentKernel& kernel) {
  // One flag for the whole process, not one per server.
  static std::atomic<bool> noted{false};
  // The order of the two tests matters: the flag is set only once the index is found read-only, so
  // earlier normal searches do not use up the note. `exchange` returns the old value, so of two
  // threads arriving together just one writes.
  if (!kernel.index_read_only() || noted.exchange(true)) return;
  // Standard output carries the replies, so the note must not go there. A failed write is ignored
  // and leaves the search answer as it is.
  const std::string line = std::string(search_index::kReadOnlyIndexText) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

MethodResult McpServer::handle(std::optional<std::string_view> method, const Value& params) const {
  if (!method) return Value::object();
  if (*method == "initialize") return initialize_result();
  if (*method == "tools/list") return tools_list();
  if (*method == "tools/call") return call_tool(params);
  if (*method == "prompts/list") return prompts_list();
  if (*method == "prompts/get") return get_prompt(params);
  if (*method == "resources/list") return resources_list();
  if (*method == "resources/read") return read_resource(params);
  // Also the answer to `ping`.
  return Value::object();
}

MethodResult McpServer::call_tool(const Value& params) const {
  const auto name = text_arg(params, "name");
  if (!name) return std::unexpected(invalid_params("tools/call missing name"));
  // Missing "arguments" reads as an empty object. A value of another type replaces it, and the
  // argument helpers then find nothing in it.
  Value args = Value::object();
  if (params.is_object()) {
    const auto it = params.find("arguments");
    if (it != params.end()) args = *it;
  }

  if (*name == "workspace_status") return tool_result(sorted(kernel_.status()));
  if (*name == "list_tree") {
    // A path that is missing or not a string is passed on as nullopt, not as an error. The view
    // handed to the kernel points into `path`, which lives until the call returns.
    const auto path = text_arg(args, "path");
    return tool_result(
        sorted(kernel_.list_tree(path ? std::optional<std::string_view>(*path) : std::nullopt)));
  }
  if (*name == "search_docs") {
    const auto query = text_arg(args, "query");
    if (!query) return std::unexpected(invalid_params("search_docs requires query"));
    // A malformed limit counts as missing: -3 or "5" gives the default, while 0 is passed on as 0.
    const auto limit = number_arg(args, "limit").value_or(kDefaultSearchLimit);
    auto results = kernel_.search_docs(*query, limit);
    note_read_only_index_once(kernel_);
    return tool_result(sorted(results));
  }
  if (*name == "fetch_doc") {
    const auto path = text_arg(args, "path");
    if (!path) return std::unexpected(invalid_params("fetch_doc requires path"));
    return tool_result(sorted(kernel_.fetch_doc(*path)));
  }
  if (*name == "fetch_chunk") {
    const auto path = text_arg(args, "path");
    if (!path) return std::unexpected(invalid_params("fetch_chunk requires path"));
    const auto start = number_arg(args, "line_start").value_or(1);
    const auto end = number_arg(args, "line_end").value_or(start);
    // fetch_chunk already returns a generic value, so `sorted` is not needed here.
    return tool_result(fetch_chunk(kernel_, *path, start, end));
  }
  if (*name == "get_recent_docs") {
    const auto limit = number_arg(args, "limit").value_or(kDefaultRecentLimit);
    return tool_result(sorted(kernel_.recent_docs(limit)));
  }
  if (*name == "build_context_pack") {
    auto query = text_arg(args, "query");
    if (!query) return std::unexpected(invalid_params("build_context_pack requires query"));
    document_kernel::ContextPackBuildRequest request;
    request.query = std::move(*query);
    // These optional fields stay unset when the argument is missing; no default is filled in here,
    // unlike the limit of search_docs.
    request.budget_tokens = number_arg(args, "budget_tokens");
    request.include_recent = false;
    request.include_neighbors = false;
    request.format = text_arg(args, "format");
    request.limit = number_arg(args, "limit");  // read although the schema does not list it
    auto response = kernel_.context_pack(std::move(request));
    note_read_only_index_once(kernel_);
    if (!response) return tool_result(common::fail(std::move(response.error())));
    return tool_result(Value(document_kernel::context_pack::to_json(*response)));
  }
  return std::unexpected(invalid_params("Unknown tool: " + *name));
}

MethodResult McpServer::get_prompt(const Value& params) const {
  const auto name = text_arg(params, "name");
  if (!name) return std::unexpected(invalid_params("prompts/get requires name"));
  if (auto prompt = prompt_result(*name)) return std::move(*prompt);
  return std::unexpected(invalid_params("Unknown prompt: " + *name));
}

MethodResult McpServer::read_resource(const Value& params) const {
  const auto uri = text_arg(params, "uri");
  if (!uri) return std::unexpected(invalid_params("resources/read requires uri"));
  // `u` is a view into `uri` and is also echoed as the "uri" of the returned item.
  const std::string_view u = *uri;
  // The rest of a URI is used as written: no percent-decoding, no trimming, possibly empty.
  constexpr std::string_view kDoc = "velmora://doc/";
  constexpr std::string_view kSearch = "velmora://search/";
  if (u == "velmora://workspace") return resource_result(u, kernel_.status());
  if (u == "velmora://recent") return resource_result(u, kernel_.recent_docs(kDefaultRecentLimit));
  if (u.starts_with(kDoc)) return resource_result(u, kernel_.fetch_doc(u.substr(kDoc.size())));
  if (u.starts_with(kSearch)) {
    auto results = kernel_.search_docs(u.substr(kSearch.size()), kDefaultSearchLimit);
    note_read_only_index_once(kernel_);
    return resource_result(u, results);
  }
  return std::unexpected(invalid_params("Unsupported resource URI: " + *uri));
}

common::Result<Value> fetch_chunk(const document_kernel::DocumentKernel& kernel,
                                  std::string_view path, std::uint64_t line_start,
                                  std::uint64_t line_end) {
  auto document = kernel.fetch_doc(path);
  if (!document) return common::fail(std::move(document.error()));
  // Raises the range into order: 0 to 0 becomes 1 to 1, and 5 to 3 becomes 5 to 5.
  const std::uint64_t start = std::max<std::uint64_t>(line_start, 1);
  const std::uint64_t end = std::max(line_end, start);

  std::string text;
  std::string_view rest = document->content;
  std::uint64_t number = 0;
  bool first = true;
  // Testing `rest` means a final line feed does not open another empty line: "a\n" counts as one
  // line.
  while (!rest.empty() && number < end) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // A carriage return is dropped only as part of a CR LF pair; one at the end of a last line
    // without a line feed stays in the text.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (++number < start) continue;
    // `first` is used instead of testing `text` for emptiness, so a leading empty line keeps its
    // separator: "" and "x" join to "\nx".
    if (!first) text += '\n';
    text += line;
    first = false;
  }
  return Value::object({{"path", document->path},
                        {"relative_path", document->relative_path},
                        {"line_start", start},
                        {"line_end", end},
                        {"text", std::move(text)}});
}

common::Result<void> run_mcp_stdio(document_kernel::workspace::Workspace workspace) {
  // The session lives on: its index follows the workspace's folders and keeps its connections.
  search_index::watch_workspaces();
  // The lambda borrows `server`, which works because the loop runs inside this call and returns
  // before `server` is destroyed.
  const McpServer server{document_kernel::DocumentKernel(std::move(workspace))};
  return serve_json_rpc_lines(
      STDIN_FILENO, STDOUT_FILENO,
      [&server](std::optional<std::string_view> method, const Value& params) {
        return server.handle(method, params);
      });
}

}  // namespace cli
