// The client of the `codex` coding agent's app-server mode: one read-only turn per run over
// newline-delimited JSON-RPC on the child's standard streams, plus the availability probe.
//
// Messages to the agent are compact JSON with sorted keys and no "jsonrpc" member. The agent
// runs in a process group of its own; every way out of a run kills that group, reaps the
// agent and joins both reader threads, so nothing of a run outlives it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex_app_server/records.hpp"
#include "common/json_fwd.hpp"
#include "common/result.hpp"

namespace codex_app_server {

inline constexpr std::string_view kUnavailableError =
    "CODEX_UNAVAILABLE: codex app-server is not available";
inline constexpr std::string_view kUnauthenticatedError = "CODEX_UNAUTHENTICATED";
inline constexpr std::string_view kTimeoutError = "CODEX_TIMEOUT";

// Bounds on what one run holds in memory.
inline constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxRawEvents = 10000;
inline constexpr std::size_t kMaxRawEventBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{8} << 20;

inline constexpr std::chrono::milliseconds kProbeLimit{10000};

// Runs `codex app-server --help` (input from /dev/null, output discarded) and reports whether
// it succeeded. Never fails; a probe still running after 10 s is killed.
CodexAssistantStatus status();
// The same with another limit (tests).
CodexAssistantStatus probe(std::chrono::milliseconds limit);

// One assistant turn. Outcomes the agent caused (unavailable, not signed in, out of time) come
// back as a response with `ok` false; a broken exchange is the error text.
common::Result<CodexAssistantRunResponse> run(CodexAssistantRunRequest request);

// The limit of a whole run: 120000 ms when absent, otherwise held within 5000..600000 ms.
std::chrono::milliseconds time_limit(std::optional<std::uint64_t> timeout_ms);

common::json::Value build_initialize_request();
common::json::Value build_thread_start_request(const CodexAssistantRunRequest& request);
common::json::Value build_turn_start_request(std::string_view thread_id,
                                             std::string_view turn_text);
common::json::Value build_thread_read_request(std::string_view thread_id);
std::string build_turn_prompt(const CodexAssistantRunRequest& request);

// The answer held in a thread/read reply: its text pieces joined by blank lines, or nothing.
std::optional<std::string> extract_text(const common::json::Value& value);
void collect_text(const common::json::Value& value, std::vector<std::string_view>& pieces);

// The client's answer to a request the agent sends it: approvals of commands and file changes
// are declined, anything else is "method not found". Nothing for other messages.
std::optional<common::json::Value> reply_to_agent_request(const common::json::Value& message);

}  // namespace codex_app_server
