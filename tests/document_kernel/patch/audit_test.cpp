#include "document_kernel/audit.hpp"
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "failing_allocation.hpp"

using namespace document_kernel::audit;

namespace {

std::vector<std::string> details(const std::vector<AuditEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.detail.value_or("<none>"));
  return out;
}

TEST(AuditLog, EmptyLogReadsEmpty) {
  // The log is process-wide; ctest runs each test in its own process.
  if (!recent_audit_events(1000).empty()) GTEST_SKIP() << "needs a fresh process";
  EXPECT_TRUE(recent_audit_events(0).empty());
  EXPECT_TRUE(recent_audit_events(5000).empty());
}

TEST(AuditLog, KeepsNewestThousandNewestFirst) {
  for (int i = 1; i <= 1001; ++i)
    record_audit_event("remote", "test.bound", std::nullopt, true, std::to_string(i));
  auto all = recent_audit_events(1000);
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.front().detail, "1001");
  EXPECT_EQ(all.back().detail, "2");
  // Clamps: 0 asks for one, anything above 1000 for 1000.
  EXPECT_EQ(details(recent_audit_events(0)), std::vector<std::string>{"1001"});
  EXPECT_EQ(recent_audit_events(5000).size(), 1000u);
  EXPECT_EQ(details(recent_audit_events(3)), (std::vector<std::string>{"1001", "1000", "999"}));
}

// Refused outside requests cost the caller nothing: unchecked, about 1000 of them with a bad
// token would push every real event out of the log. They keep to a share of their own.
TEST(AuditLog, RefusalsKeepToTheirOwnShare) {
  auto count = [](const std::vector<AuditEvent>& events, std::string_view action) {
    return std::count_if(events.begin(), events.end(),
                         [&](const AuditEvent& e) { return e.action == action; });
  };
  for (int i = 1; i <= 10; ++i)
    record_audit_event("human", "test.kept", std::nullopt, true, std::to_string(i));
  for (int i = 1; i <= 5000; ++i)
    record_audit_refusal("remote", "test.refused", std::nullopt, std::to_string(i));
  auto all = recent_audit_events(1000);
  EXPECT_EQ(count(all, "test.kept"), 10);
  EXPECT_EQ(count(all, "test.refused"), static_cast<long>(kMaxAuditRefusals));
  // Newest first across both kinds: the newest refusals, then the older real events.
  EXPECT_EQ(all.front().detail, "5000");
  EXPECT_FALSE(all.front().granted);
  EXPECT_EQ(details(recent_audit_events(kMaxAuditRefusals + 2)).back(), "9");

  // A log full of real events gives up at most the share to refusals.
  for (int i = 1; i <= 1000; ++i)
    record_audit_event("human", "test.full", std::nullopt, true, std::to_string(i));
  record_audit_event("human", "test.kept", std::nullopt, true, "after");
  for (int i = 1; i <= 500; ++i)
    record_audit_refusal("remote", "test.refused", std::nullopt, "again " + std::to_string(i));
  all = recent_audit_events(1000);
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(count(all, "test.refused"), static_cast<long>(kMaxAuditRefusals));
  EXPECT_EQ(count(all, "test.full") + count(all, "test.kept"),
            static_cast<long>(1000 - kMaxAuditRefusals));
  EXPECT_EQ(all[kMaxAuditRefusals].detail, "after");
  EXPECT_EQ(all.back().detail, std::to_string(kMaxAuditRefusals + 2));  // the oldest "full" kept
}

TEST(AuditLog, SameSecondKeepsRecordingOrderAndFields) {
  record_audit_event("agent", "patch.propose", "/w/a.md", true, "Create a.md");
  record_audit_event("human", "patch.reject", "/w/a.md", false, "patch-1-1");
  auto events = recent_audit_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].action, "patch.reject");
  EXPECT_EQ(events[0].actor, "human");
  EXPECT_FALSE(events[0].granted);
  EXPECT_EQ(events[1].action, "patch.propose");
  EXPECT_EQ(events[1].path, "/w/a.md");
  EXPECT_GE(events[0].time, events[1].time);
  EXPECT_GT(events[0].time, 1600000000u);
}

TEST(AuditLog, WritesAbsentPathAndDetailAsNull) {
  AuditEvent event{42, "remote", "auth.denied", std::nullopt, false, std::nullopt};
  common::json::OrderedValue json = to_json(event);
  EXPECT_EQ(
      common::json::compact(json),
      R"({"time":42,"actor":"remote","action":"auth.denied","path":null,"granted":false,"detail":null})");
  std::vector<AuditEvent> list{event};
  common::json::OrderedValue array = to_json(list);
  EXPECT_TRUE(array.is_array());
  EXPECT_EQ(array[0]["actor"], "remote");
}

// C++ has no lock poisoning, and imitating it would throw the log away after one failed
// allocation. Fail every allocation of recording and reading in turn, including those made
// while the lock is held: each call returns normally, and the log goes on recording.
TEST(AuditLog, KeepsRecordingAfterAFailureInsideAHolder) {
  const std::string long_text(200, 'x');
  int failures = 0;
  for (int round = 0; round < 8; ++round) {
    for (long n = 0;; ++n) {
      std::optional<std::string> path = "/w/" + long_text;
      std::optional<std::string> detail = "sweep " + long_text;
      failing_allocation::fail_nth(n);
      EXPECT_NO_THROW(
          record_audit_event(long_text, long_text, std::move(path), true, std::move(detail)));
      if (!failing_allocation::disarm()) break;
      ++failures;
    }
  }
  for (long n = 0;; ++n) {
    failing_allocation::fail_nth(n);
    std::vector<AuditEvent> events;
    EXPECT_NO_THROW(events = recent_audit_events(1000));
    if (!failing_allocation::disarm()) break;
    ++failures;
  }
  EXPECT_GT(failures, 8);
  record_audit_event("human", "patch.apply", "/w/after.md", true, "after");
  auto events = recent_audit_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].detail, "after");
  EXPECT_EQ(events[1].detail, "sweep " + long_text);
}

}  // namespace
