/*
 * Builds the fixed MCP answers as JSON trees, anew on each call, so a caller may move from or
 * change what it receives. Tool descriptors go through `tool`, which turns two short lists into an
 * input schema. The prompt listing and the prompt lookup read the same table, so a new row appears
 * in both. The schemas only inform the client; nothing here checks arguments against them.
 */
#include "cli/mcp_catalog.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include "common/json.hpp"

namespace cli {
namespace {

using common::json::Value;

struct Property {
  const char* name;
  const char* type;  // "string" or "number"
};

// Example: search_docs gets the properties `query` (string) and `limit` (number) and the required
// list `["query"]`. The two lists are not compared, so a name in `required` has to be kept in step
// with `properties` by hand.
Value tool(const char* name, const char* description, std::initializer_list<Property> properties,
           std::initializer_list<const char*> required) {
  Value props = Value::object();
  for (const Property& p : properties) props[p.name] = Value::object({{"type", p.type}});
  Value schema = Value::object({{"type", "object"}, {"properties", std::move(props)}});
  // With nothing required the key is left out instead of holding an empty array, as for
  // workspace_status and list_tree.
  if (required.size() > 0) {
    Value names = Value::array();
    for (const char* r : required) names.push_back(r);
    schema["required"] = std::move(names);
  }
  return Value::object(
      {{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}});
}

struct Prompt {
  const char* name;
  const char* description;
  const char* instruction;
};

// Rows are listed in this order, and a lookup stops at the first equal name, so names have to stay
// unique.
constexpr Prompt kPrompts[] = {
    {"summarize_doc", "Summarize a workspace document with citations.",
     "Summarize the requested Velmora document. Cite source path and line ranges for every "
     "important claim."},
    {"compare_docs", "Compare two workspace documents with citations.",
     "Compare the requested Velmora documents. Keep differences source-backed and cite paths "
     "plus line ranges."},
    {"draft_spec", "Draft a source-backed specification from workspace context.",
     "Draft a concise implementation spec from the supplied Velmora context pack. Separate "
     "verified facts from proposed implementation."},
    {"prepare_codex_task", "Build source-backed context for a Codex task.",
     "Prepare a Codex task using only the supplied Velmora context. Ask Codex to propose "
     "patches, not apply writes directly."},
};

}  // namespace

Value initialize_result() {
  // An empty object under a capability announces the feature without any of its optional extras,
  // such as change notices.
  return Value::object({
      {"capabilities", Value::object({{"prompts", Value::object()},
                                      {"resources", Value::object()},
                                      {"tools", Value::object()}})},
      {"protocolVersion", std::string(kMcpProtocolVersion)},
      {"serverInfo", Value::object({{"name", "velmora"}, {"version", VELMORA_VERSION}})},
  });
}

// McpServer::call_tool matches these names as plain text, so a new or renamed tool needs the same
// change in its branches.
Value tools_list() {
  Value tools = Value::array();
  tools.push_back(
      tool("workspace_status", "Return the active Velmora workspace and index state.", {}, {}));
  tools.push_back(tool("list_tree", "List a directory inside the Velmora workspace.",
                       {{"path", "string"}}, {}));
  tools.push_back(tool("search_docs",
                       "Search Markdown and text documents by path, heading, and body.",
                       {{"query", "string"}, {"limit", "number"}}, {"query"}));
  tools.push_back(tool("fetch_doc", "Fetch a Markdown or text document from the workspace.",
                       {{"path", "string"}}, {"path"}));
  tools.push_back(tool("fetch_chunk", "Fetch a line-bounded chunk from a workspace document.",
                       {{"path", "string"}, {"line_start", "number"}, {"line_end", "number"}},
                       {"path", "line_start", "line_end"}));
  tools.push_back(tool("get_recent_docs", "Return recently modified Markdown and text documents.",
                       {{"limit", "number"}}, {}));
  tools.push_back(
      tool("build_context_pack", "Build a source-cited context pack for an agent query.",
           {{"query", "string"}, {"budget_tokens", "number"}, {"format", "string"}}, {"query"}));
  return Value::object({{"tools", std::move(tools)}});
}

Value prompts_list() {
  Value prompts = Value::array();
  for (const Prompt& p : kPrompts)
    prompts.push_back(Value::object({{"name", p.name}, {"description", p.description}}));
  return Value::object({{"prompts", std::move(prompts)}});
}

Value resources_list() {
  Value resources = Value::array();
  resources.push_back(
      Value::object({{"uri", "velmora://workspace"}, {"name", "Velmora Workspace"}}));
  resources.push_back(Value::object({{"uri", "velmora://recent"}, {"name", "Recent Documents"}}));
  return Value::object({{"resources", std::move(resources)}});
}

// The name must match exactly, including case. The row's instruction becomes the text of a single
// message with the role "user".
std::optional<Value> prompt_result(std::string_view name) {
  for (const Prompt& p : kPrompts) {
    if (name != p.name) continue;
    Value content = Value::object({{"type", "text"}, {"text", p.instruction}});
    Value message = Value::object({{"role", "user"}, {"content", std::move(content)}});
    return Value::object(
        {{"description", p.name}, {"messages", Value::array({std::move(message)})}});
  }
  return std::nullopt;
}

}  // namespace cli
