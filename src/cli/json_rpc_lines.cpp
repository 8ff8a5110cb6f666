/*
 * Reads requests from one descriptor, hands each parsed message to the handler and writes its
 * reply before reading on, so replies leave in request order. A line passes the length, UTF-8,
 * blank and JSON checks in turn; one refused there is answered with id null, since no id is known
 * yet. The loop looks only for the presence of an "id" and the type of "method"; judging names and
 * params is left to the handler.
 */
#include "cli/json_rpc_lines.hpp"

#include "common/io_error.hpp"
#include "common/json.hpp"
#include "common/line_reader.hpp"
#include "common/process.hpp"
#include "common/text.hpp"

namespace cli {
namespace {

using common::json::Value;

common::Result<void> write_reply(int out_fd, const Value& id, const char* member, Value body) {
  Value reply = Value::object();
  reply["id"] = id;
  reply["jsonrpc"] = "2.0";
  reply[member] = std::move(body);
  std::string line = common::json::compact(reply);
  line += '\n';
  return common::process::write_all(out_fd, line);
}

common::Result<void> write_error(int out_fd, const Value& id, const RpcError& error) {
  return write_reply(out_fd, id, "error",
                     Value::object({{"code", error.code}, {"message", error.message}}));
}

}  // namespace

common::Result<void> serve_json_rpc_lines(int in_fd, int out_fd, const MethodHandler& handler,
                                          std::size_t max_line_bytes) {
  common::LineReader reader(in_fd, max_line_bytes);
  const Value null_id;
  for (;;) {
    auto next = reader.next();
    if (!next) return common::fail(next.error());
    if (!*next) return {};
    const common::LineReader::Line& line = **next;

    if (line.too_long) {
      if (auto w = write_error(out_fd, null_id,
                               {kRpcInvalidRequest, "request line exceeds the limit of " +
                                                        std::to_string(max_line_bytes) + " bytes"});
          !w)
        return w;
      continue;
    }
    if (!common::is_valid_utf8(line.text)) {
      if (auto w = write_error(out_fd, null_id, {kRpcParseError, common::kInvalidUtf8Text}); !w)
        return w;
      continue;
    }
    if (common::trim_white_space(line.text).empty()) continue;

    std::string parse_error;
    std::optional<Value> message = common::json::parse_single_value(line.text, &parse_error);
    if (!message) {
      if (auto w = write_error(out_fd, null_id, {kRpcParseError, parse_error}); !w) return w;
      continue;
    }

    // A message that is not an object, such as `5` or `[1]`, keeps these defaults: the handler
    // sees no method and null params, and the reply carries id null.
    Value id;
    bool notification = false;
    std::optional<std::string_view> method;
    Value params;
    if (message->is_object()) {
      const auto id_it = message->find("id");
      // Presence decides, not value: `{"id":null}` still gets a reply.
      if (id_it != message->end())
        id = *id_it;
      else
        notification = true;
      const auto method_it = message->find("method");
      // The view points into `message`, so a handler must copy the name if it needs it after
      // returning.
      if (method_it != message->end() && method_it->is_string())
        method = method_it->get_ref<const std::string&>();
      const auto params_it = message->find("params");
      if (params_it != message->end()) params = *params_it;
    }

    MethodResult result = handler(method, params);
    // The handler has already run, so a notification takes effect even though its result is
    // dropped.
    if (notification) continue;
    auto written = result ? write_reply(out_fd, id, "result", std::move(*result))
                          : write_error(out_fd, id, result.error());
    if (!written) return written;
  }
}

}  // namespace cli
