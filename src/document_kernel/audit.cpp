#include "document_kernel/audit.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

namespace document_kernel::audit {
namespace {

struct Entry {
  std::uint64_t order = 0;  // recording order across both lists
  AuditEvent event;
};

// One mutex, held only for the append-and-trim or the copy. A holder that throws (only an
// allocation can) leaves the lists as they were, so there is nothing to poison: the next caller
// finds a consistent log.
//
// Refusals are kept apart, at most kMaxAuditRefusals of them, so a flood of refused requests
// can push out no more than that many other events.
struct AuditLog {
  std::mutex mutex;
  std::uint64_t next_order = 0;
  std::deque<Entry> events;    // oldest first
  std::deque<Entry> refusals;  // oldest first

  std::size_t size() const { return events.size() + refusals.size(); }

  void drop_oldest() {
    const bool refusal_older =
        !refusals.empty() && (events.empty() || refusals.front().order < events.front().order);
    (refusal_older ? refusals : events).pop_front();
  }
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

void record(bool refusal, std::string_view actor, std::string_view action,
            std::optional<std::string> path, bool granted, std::optional<std::string> detail) {
  try {
    AuditEvent event{now_seconds(), std::string(actor), std::string(action), std::move(path),
                     granted,       std::move(detail)};
    AuditLog& log = AUDIT_EVENTS();
    std::lock_guard lock(log.mutex);
    std::deque<Entry>& list = refusal ? log.refusals : log.events;
    list.push_back(Entry{log.next_order, std::move(event)});
    ++log.next_order;
    while (log.refusals.size() > kMaxAuditRefusals) log.refusals.pop_front();
    while (log.size() > kMaxAuditEvents) log.drop_oldest();
  } catch (...) {
    // Only this event is lost; the log stays usable.
  }
}

}  // namespace

void record_audit_event(std::string_view actor, std::string_view action,
                        std::optional<std::string> path, bool granted,
                        std::optional<std::string> detail) {
  record(false, actor, action, std::move(path), granted, std::move(detail));
}

void record_audit_refusal(std::string_view actor, std::string_view action,
                          std::optional<std::string> path, std::optional<std::string> detail) {
  record(true, actor, action, std::move(path), false, std::move(detail));
}

std::vector<AuditEvent> recent_audit_events(std::uint64_t limit) {
  const std::size_t n =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, kMaxAuditEvents));
  try {
    AuditLog& log = AUDIT_EVENTS();
    std::lock_guard lock(log.mutex);
    std::vector<AuditEvent> out;
    out.reserve(std::min(n, log.size()));
    // Both lists newest first, merged by recording order.
    auto e = log.events.rbegin(), r = log.refusals.rbegin();
    while (out.size() < n && (e != log.events.rend() || r != log.refusals.rend())) {
      const bool take_refusal =
          r != log.refusals.rend() && (e == log.events.rend() || r->order > e->order);
      out.push_back(take_refusal ? (r++)->event : (e++)->event);
    }
    return out;
  } catch (...) {
    return {};
  }
}

}  // namespace document_kernel::audit
