/*
 * Checks the bearer-token gate by calling authenticate_scope directly on hand-built headers, with
 * no request sent. Most tests install a server state with serve_with, flatten the verdict to a
 * short string with outcome, and read the newest audit entries to see what was recorded. The state
 * and the log belong to the process rather than to a test, so tests that install a state end by
 * stopping the server, and log sizes are compared with a count taken beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "document_kernel/audit.hpp"
#include "remote/auth.hpp"
#include "remote/state.hpp"

namespace {

using namespace remote;
using document_kernel::audit::recent_audit_events;

// Sets only the token and the scopes; workspace and port keep their defaults. A second call
// replaces the earlier state, which is how one test changes the grants under the same token.
void serve_with(std::string token, std::set<RemoteScope> scopes = all_scopes()) {
  ServerState state;
  state.token = std::move(token);
  state.scopes = std::move(scopes);
  install_server_state(std::move(state));
}

// Two values make a repeated Authorization header, not one joined value.
HeaderMap with_auth(std::initializer_list<std::string> values) {
  HeaderMap h;
  for (const auto& v : values) h.add("Authorization", v);
  return h;
}

// Joins status and message, for example "403 Token scope denied", so one comparison pins both.
std::string outcome(const std::expected<void, Refusal>& r) {
  return r ? "ok" : std::to_string(r.error().status) + " " + r.error().message;
}

TEST(Auth, HeaderMustBeExactlyBearerAndTheToken) {
  serve_with("s3cret");
  // The lower-case header name passes because HTTP header names ignore case, while the scheme and
  // the token must match byte for byte. In the case with two headers, a correct second value does
  // not make up for a wrong first one.
  const std::vector<std::pair<HeaderMap, std::string>> cases = {
      {with_auth({"Bearer s3cret"}), "ok"},
      {[] {
         HeaderMap h;
         h.add("authorization", "Bearer s3cret");
         return h;
       }(),
       "ok"},
      {with_auth({"bearer s3cret"}), "401 Invalid bearer token"},
      {with_auth({"Bearer  s3cret"}), "401 Invalid bearer token"},
      {with_auth({"Bearers3cret"}), "401 Invalid bearer token"},
      {with_auth({"s3cret"}), "401 Invalid bearer token"},
      {with_auth({"Bearer s3cret "}), "401 Invalid bearer token"},
      {with_auth({"Bearer s3cre"}), "401 Invalid bearer token"},
      {with_auth({"Bearer S3cret"}), "401 Invalid bearer token"},
      {with_auth({"Bearer wrong", "Bearer s3cret"}), "401 Invalid bearer token"},
      {HeaderMap{}, "401 Invalid bearer token"},
  };
  for (const auto& [headers, expected] : cases)
    EXPECT_EQ(outcome(authenticate_scope(headers, RemoteScope::Read)), expected)
        << (headers.find("authorization") ? *headers.find("authorization") : "(none)");
  stop_remote_server();
}

TEST(Auth, RefusalsAreAuditedWithTheRequiredScope) {
  serve_with("t");
  const auto before = recent_audit_events(1000).size();
  EXPECT_EQ(outcome(authenticate_scope(HeaderMap{}, RemoteScope::Admin)),
            "401 Invalid bearer token");
  auto events = recent_audit_events(1);
  // Asserted before events[0] is read, so an empty log ends the test instead of being indexed.
  ASSERT_EQ(recent_audit_events(1000).size(), before + 1);
  EXPECT_EQ(events[0].actor, "remote");
  EXPECT_EQ(events[0].action, "auth:admin");
  EXPECT_EQ(events[0].path, std::nullopt);
  EXPECT_FALSE(events[0].granted);
  EXPECT_EQ(events[0].detail, "invalid bearer token");

  // The headers are the same as before, so the action can only follow the scope the caller asked
  // for.
  EXPECT_EQ(outcome(authenticate_scope(HeaderMap{}, RemoteScope::Delete)),
            "401 Invalid bearer token");
  EXPECT_EQ(recent_audit_events(1)[0].action, "auth:delete");

  // Success writes nothing.
  EXPECT_EQ(outcome(authenticate_scope(with_auth({"Bearer t"}), RemoteScope::Write)), "ok");
  EXPECT_EQ(recent_audit_events(1000).size(), before + 2);
  stop_remote_server();
}

// Anyone who can reach the port can send refused requests: a flood of them must not push the
// real events out of the audit log.
TEST(Auth, AFloodOfRefusalsLeavesTheRealEventsInTheLog) {
  serve_with("t", {RemoteScope::Read});
  document_kernel::audit::record_audit_event("human", "patch.apply", "/w/a.md", true, "kept-1");
  // Each round adds a token refusal and a scope refusal, 3000 in all, three times the 1000 entries
  // read back. The real event came first and would be the first to fall out.
  for (int i = 0; i < 1500; ++i) {
    (void)authenticate_scope(with_auth({"Bearer wrong"}), RemoteScope::Read);
    (void)authenticate_scope(with_auth({"Bearer t"}), RemoteScope::Delete);
  }
  const auto events = recent_audit_events(1000);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const auto& e) { return e.detail == "kept-1"; }));
  // The loop ends with the Delete call, so a scope refusal is the newest entry and stands first.
  EXPECT_EQ(events.front().detail, "scope denied");  // the refusals are still recorded
  stop_remote_server();
}

TEST(Auth, ScopesAndAdmin) {
  serve_with("t", {RemoteScope::Read});
  EXPECT_EQ(outcome(authenticate_scope(with_auth({"Bearer t"}), RemoteScope::Read)), "ok");
  EXPECT_EQ(outcome(authenticate_scope(with_auth({"Bearer t"}), RemoteScope::Write)),
            "403 Token scope denied");
  EXPECT_EQ(recent_audit_events(1)[0].detail, "scope denied");
  EXPECT_EQ(recent_audit_events(1)[0].action, "auth:write");
  serve_with("t", {RemoteScope::Admin});
  EXPECT_EQ(outcome(authenticate_scope(with_auth({"Bearer t"}), RemoteScope::Write)), "ok");
  // An empty grant is no wildcard: the right token without scopes cannot even read.
  serve_with("t", {});
  EXPECT_EQ(outcome(authenticate_scope(with_auth({"Bearer t"}), RemoteScope::Read)),
            "403 Token scope denied");
  // A wrong token is refused for the token only, never for the scope.
  EXPECT_EQ(outcome(authenticate_scope(with_auth({"Bearer x"}), RemoteScope::Read)),
            "401 Invalid bearer token");
  stop_remote_server();
}

TEST(Auth, StoppedServerAndUnpresentableTokens) {
  // Stopping first makes the test independent of the order in which tests run.
  stop_remote_server();
  const auto before = recent_audit_events(1000).size();
  EXPECT_EQ(outcome(authenticate_scope(with_auth({"Bearer t"}), RemoteScope::Read)),
            "401 Server not running");
  EXPECT_EQ(recent_audit_events(1000).size(), before);

  // A token outside visible ASCII can never be presented.
  serve_with("t\xc3\xa9");
  // Stored and presented bytes are identical here, so a plain comparison would accept them; the
  // refusal must come from the character rule.
  EXPECT_EQ(outcome(authenticate_scope(with_auth({"Bearer t\xc3\xa9"}), RemoteScope::Read)),
            "401 Invalid bearer token");
  stop_remote_server();
}

// An empty stored token must not turn a bare "Bearer " into a valid credential.
TEST(Auth, EmptyStoredTokenRefusesEveryRequest) {
  serve_with("");
  // "Bearer " is exactly what the prefix plus an empty token gives, so comparison alone would let
  // it through.
  for (const std::string value : {"Bearer ", "Bearer", ""})
    EXPECT_EQ(outcome(authenticate_scope(with_auth({value}), RemoteScope::Read)),
              "401 Invalid bearer token")
        << value;
  EXPECT_EQ(outcome(authenticate_scope(HeaderMap{}, RemoteScope::Read)),
            "401 Invalid bearer token");
  stop_remote_server();
}

TEST(Auth, ConstantTimeEqualityIsPlainEquality) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("Bearer abc", "Bearer abc"));
  EXPECT_FALSE(constant_time_equal("Bearer abc", "Bearer abd"));
  EXPECT_FALSE(constant_time_equal("Bearer ab", "Bearer abc"));
  EXPECT_FALSE(constant_time_equal("Bearer abc", "Bearer ab"));
  // The explicit length keeps the NUL byte, so the inputs are two bytes and one byte long; a
  // comparison that stopped at the terminator would call them equal.
  EXPECT_FALSE(constant_time_equal(std::string("a\0", 2), "a"));
}

}  // namespace
