#include "codex_app_server/records.hpp"

namespace codex_app_server {

using common::json::OrderedValue;

OrderedValue to_json(const CodexAssistantRunResponse& response) {
  OrderedValue events = OrderedValue::array();
  // Generic values keep their sorted member order when copied into the record.
  for (const auto& event : response.raw_events) events.push_back(OrderedValue(event));
  OrderedValue out = OrderedValue::object();
  out["ok"] = response.ok;
  out["thread_id"] = common::json::optional_value<OrderedValue>(response.thread_id);
  out["turn_id"] = common::json::optional_value<OrderedValue>(response.turn_id);
  out["result_text"] = response.result_text;
  out["raw_events"] = std::move(events);
  out["error"] = common::json::optional_value<OrderedValue>(response.error);
  return out;
}

OrderedValue to_json(const CodexAssistantStatus& status) {
  OrderedValue out = OrderedValue::object();
  out["available"] = status.available;
  out["detail"] = status.detail;
  return out;
}

common::Result<CodexAssistantRunRequest> read_run_request(std::string_view json) {
  auto request = common::json::read_record<CodexAssistantRunRequest>(json);
  if (!request) return common::fail(request.error().message);
  return std::move(*request);
}

}  // namespace codex_app_server
