// The in-memory audit log: each patch proposal and decision, and the remote document
// interface's requests and refusals, leave one short event here. It holds the newest 1000
// events of the running process and is never written to disk. Refusals of outside requests
// count against a share of their own (the newest 100 are kept), so a flood of them cannot
// push the other events out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/record.hpp"

namespace document_kernel::audit {

inline constexpr std::size_t kMaxAuditEvents = 1000;
inline constexpr std::size_t kMaxAuditRefusals = 100;  // of the 1000

struct AuditEvent {
  std::uint64_t time = 0;  // whole seconds since the Unix epoch (0 before it)
  std::string actor;       // "agent", "human" or "remote"
  std::string action;      // e.g. "patch.propose"
  std::optional<std::string> path;
  bool granted = false;
  std::optional<std::string> detail;
};

// Appends one event stamped with the current time, dropping the oldest beyond 1000. Never fails
// towards the caller: if the event cannot be stored (out of memory) it alone is lost, and the
// log goes on recording.
void record_audit_event(std::string_view actor, std::string_view action,
                        std::optional<std::string> path, bool granted,
                        std::optional<std::string> detail);

// Records a refused request (granted false). Refusals keep only their newest 100, so they
// displace at most that many other events.
void record_audit_refusal(std::string_view actor, std::string_view action,
                          std::optional<std::string> path, std::optional<std::string> detail);

// Copies of the newest events, newest first; `limit` is clamped to 1..1000.
std::vector<AuditEvent> recent_audit_events(std::uint64_t limit);

using common::json::to_json;

}  // namespace document_kernel::audit

template <>
struct common::json::RecordTraits<document_kernel::audit::AuditEvent> {
  using R = document_kernel::audit::AuditEvent;
  static constexpr std::string_view name = "AuditEvent";
  static constexpr auto fields = std::make_tuple(
      field("time", &R::time), field("actor", &R::actor), field("action", &R::action),
      field("path", &R::path), field("granted", &R::granted), field("detail", &R::detail));
};
