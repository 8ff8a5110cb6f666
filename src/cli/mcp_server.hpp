// The MCP server over one workspace: the method table, the seven tools, the four prompts and
// the `velmora://` resources, answered through the JSON-RPC line loop (json_rpc_lines.hpp).
//
// Failures keep the session alive: a missing argument or an unknown tool, prompt or resource
// is a -32602 error; a tool whose kernel operation fails answers a result with "isError" true
// and the failure text as its text; a resource whose read fails is a -32603 error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cli/json_rpc_lines.hpp"
#include "common/json_fwd.hpp"
#include "common/result.hpp"
#include "document_kernel/kernel.hpp"

namespace cli {

class McpServer {
 public:
  explicit McpServer(document_kernel::DocumentKernel kernel) : kernel_(std::move(kernel)) {}

  // One method call: the result object or a JSON-RPC error.
  MethodResult handle(std::optional<std::string_view> method,
                      const common::json::Value& params) const;

 private:
  MethodResult call_tool(const common::json::Value& params) const;
  MethodResult get_prompt(const common::json::Value& params) const;
  MethodResult read_resource(const common::json::Value& params) const;

  document_kernel::DocumentKernel kernel_;
};

// The `fetch_chunk` tool's value: lines start..end (from 1, both included) of the document,
// start at least 1 and end at least start, joined with line feeds. Keys sorted:
// line_end, line_start, path, relative_path, text.
common::Result<common::json::Value> fetch_chunk(const document_kernel::DocumentKernel& kernel,
                                                std::string_view path, std::uint64_t line_start,
                                                std::uint64_t line_end);

}  // namespace cli
