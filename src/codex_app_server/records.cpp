/*
 * Parses a run request through the shared record reader and passes on only the message of a failed
 * read.
 */
#include "codex_app_server/records.hpp"

#include "common/json_reader.hpp"

namespace codex_app_server {

common::Result<CodexAssistantRunRequest> read_run_request(std::string_view json) {
  auto request = common::json::read_record<CodexAssistantRunRequest>(json);
  if (!request) return common::fail(request.error().message);
  return std::move(*request);
}

}  // namespace codex_app_server
