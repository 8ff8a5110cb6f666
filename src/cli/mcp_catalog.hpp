// The fixed parts of the MCP server: what `initialize` announces, the seven tool descriptors,
// the four prompts and the two listed resources. Every object is a generic value, so members
// come out sorted by name.
#pragma once

#include <optional>
#include <string_view>

#include "common/json_fwd.hpp"

namespace cli {

inline constexpr std::string_view kMcpProtocolVersion = "2024-11-05";

common::json::Value initialize_result();
common::json::Value tools_list();
common::json::Value prompts_list();
common::json::Value resources_list();

// The `prompts/get` result for a prompt name, or nullopt for a name that is not a prompt.
std::optional<common::json::Value> prompt_result(std::string_view name);

}  // namespace cli
