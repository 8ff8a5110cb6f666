/*
 * Admits a request in two steps over one snapshot of the server state: first the bearer token,
 * then the scope. The order means that a caller without the token learns nothing about the scopes
 * it holds. Both of these refusals are audited before they are returned.
 */
#include "remote/auth.hpp"

#include <algorithm>
#include <string>

#include "document_kernel/audit.hpp"

namespace remote {

// Walks the longer length and gathers differences in diff without leaving early.
bool constant_time_equal(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  // The length must count by itself: the shorter text is padded with 0, so "ab" and "ab" plus a
  // NUL byte would otherwise compare equal.
  unsigned diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? a[i] : 0;
    const unsigned char y = i < b.size() ? b[i] : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

namespace {

// Accepts tab and the printable range 32 to 126. A stored token holding any other byte can
// therefore never be matched.
bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == 9 || (c >= 32 && c <= 126);
  });
}

void audit_refusal(RemoteScope scope, const char* detail) {
  document_kernel::audit::record_audit_refusal("remote", std::string("auth:") + scope_name(scope),
                                               std::nullopt, std::string(detail));
}

}  // namespace

std::expected<void, Refusal> authenticate_scope(const HeaderMap& headers, RemoteScope scope) {
  auto state = snapshot_server_state();
  if (!state) return std::unexpected(Refusal{401, "Server not running"});

  const std::string* value = headers.find("authorization");
  // An empty token would make a bare "Bearer " a valid credential: refuse everything instead.
  const bool token_ok = !state->token.empty() && value && visible_ascii(*value) &&
                        constant_time_equal(*value, "Bearer " + state->token);
  if (!token_ok) {
    audit_refusal(scope, "invalid bearer token");
    return std::unexpected(Refusal{401, "Invalid bearer token"});
  }
  // Admin stands in for whichever scope the route asks for.
  if (state->scopes.contains(scope) || state->scopes.contains(RemoteScope::Admin)) return {};
  audit_refusal(scope, "scope denied");
  return std::unexpected(Refusal{403, "Token scope denied"});
}

}  // namespace remote
