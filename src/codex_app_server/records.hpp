// The records that carry one assistant turn across the command bridge: the run request from the
// page, the run's response and the availability status of the coding agent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"

namespace codex_app_server {

struct CodexAssistantRunRequest {
  std::string workspace;  // the agent's working folder and its thread's cwd, used unchanged
  std::string prompt;
  std::string context_markdown;
  std::optional<std::string> active_path;
  std::optional<std::string> model;         // sent only when not blank
  std::optional<std::uint64_t> timeout_ms;  // clamped by the run
};

struct CodexAssistantRunResponse {
  bool ok = false;
  std::optional<std::string> thread_id;
  std::optional<std::string> turn_id;
  std::string result_text;
  std::vector<common::json::Value> raw_events;  // messages from the agent, as received
  std::optional<std::string> error;
};

struct CodexAssistantStatus {
  bool available = false;
  std::string detail;
};

using common::json::to_json;

// Reads the request the way the bridge hands it over (object or six-element array form).
common::Result<CodexAssistantRunRequest> read_run_request(std::string_view json);

}  // namespace codex_app_server

template <>
struct common::json::RecordTraits<codex_app_server::CodexAssistantRunRequest> {
  using R = codex_app_server::CodexAssistantRunRequest;
  static constexpr std::string_view name = "CodexAssistantRunRequest";
  static constexpr auto fields = std::make_tuple(
      field("workspace", &R::workspace), field("prompt", &R::prompt),
      field("context_markdown", &R::context_markdown), field("active_path", &R::active_path),
      field("model", &R::model), field("timeout_ms", &R::timeout_ms));
};

template <>
struct common::json::RecordTraits<codex_app_server::CodexAssistantRunResponse> {
  using R = codex_app_server::CodexAssistantRunResponse;
  static constexpr std::string_view name = "CodexAssistantRunResponse";
  static constexpr auto fields =
      std::make_tuple(field("ok", &R::ok), field("thread_id", &R::thread_id),
                      field("turn_id", &R::turn_id), field("result_text", &R::result_text),
                      field("raw_events", &R::raw_events), field("error", &R::error));
};

template <>
struct common::json::RecordTraits<codex_app_server::CodexAssistantStatus> {
  using R = codex_app_server::CodexAssistantStatus;
  static constexpr std::string_view name = "CodexAssistantStatus";
  static constexpr auto fields =
      std::make_tuple(field("available", &R::available), field("detail", &R::detail));
};
