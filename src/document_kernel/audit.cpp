#include "document_kernel/audit.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

namespace document_kernel::audit {
namespace {

// One mutex, held only for the append-and-trim or the copy. A holder that throws (only an
// allocation can) leaves the deque as it was, so there is nothing to poison: the next caller
// finds a consistent log.
struct AuditLog {
  std::mutex mutex;
  std::deque<AuditEvent> events;  // oldest first
};

AuditLog& AUDIT_EVENTS() {
  static AuditLog log;
  return log;
}

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

void record_audit_event(std::string_view actor, std::string_view action,
                        std::optional<std::string> path, bool granted,
                        std::optional<std::string> detail) {
  try {
    AuditEvent event{now_seconds(), std::string(actor), std::string(action), std::move(path),
                     granted, std::move(detail)};
    AuditLog& log = AUDIT_EVENTS();
    std::lock_guard lock(log.mutex);
    log.events.push_back(std::move(event));
    while (log.events.size() > kMaxAuditEvents) log.events.pop_front();
  } catch (...) {
    // Only this event is lost; the log stays usable.
  }
}

std::vector<AuditEvent> recent_audit_events(std::uint64_t limit) {
  const std::size_t n =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, kMaxAuditEvents));
  try {
    AuditLog& log = AUDIT_EVENTS();
    std::lock_guard lock(log.mutex);
    std::vector<AuditEvent> out;
    out.reserve(std::min(n, log.events.size()));
    for (auto it = log.events.rbegin(); it != log.events.rend() && out.size() < n; ++it)
      out.push_back(*it);
    return out;
  } catch (...) {
    return {};
  }
}

}  // namespace document_kernel::audit
