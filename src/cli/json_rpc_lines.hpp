// JSON-RPC 2.0 over lines: one request per input line, one compact reply per output line.
//
// A failing request never ends the loop. It is answered with a JSON-RPC error: -32700 with id
// null for a line that is not one JSON value (or not UTF-8), -32600 for a line over the length
// cap, and whatever code the method handler chose for its own failures. Only a failure to read
// the input or to write a reply ends the loop with an error text; the end of input ends it
// normally. Notifications (objects without an "id") get no reply, not even an error.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_fwd.hpp"
#include "common/result.hpp"

namespace cli {

inline constexpr int kRpcParseError = -32700;
inline constexpr int kRpcInvalidRequest = -32600;
inline constexpr int kRpcInvalidParams = -32602;
inline constexpr int kRpcInternalError = -32603;

// Longest request line kept; a longer one is discarded and answered with an error.
inline constexpr std::size_t kMaxRequestLineBytes = std::size_t{64} << 20;

struct RpcError {
  int code;
  std::string message;
};

using MethodResult = std::expected<common::json::Value, RpcError>;

// `method` is absent when the message has none or it is not a text; `params` is null when the
// message has none.
using MethodHandler = std::function<MethodResult(std::optional<std::string_view> method,
                                                 const common::json::Value& params)>;

// Serves requests from `in_fd` until its end, writing replies to `out_fd`.
common::Result<void> serve_json_rpc_lines(int in_fd, int out_fd, const MethodHandler& handler,
                                          std::size_t max_line_bytes = kMaxRequestLineBytes);

}  // namespace cli
