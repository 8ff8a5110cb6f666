// The bearer-token check every remote handler runs first: the "Authorization" header must be
// exactly "Bearer " followed by the stored token, and the token's scopes must hold the route's
// scope or admin. Refusals are written to the audit log (actor "remote", action "auth:<scope>").
#pragma once

#include <expected>

#include "remote/http_types.hpp"
#include "remote/state.hpp"

namespace remote {

// 401 "Server not running" (no state, no audit entry); 401 "Invalid bearer token" (also for
// every request while the stored token is empty); 403 "Token scope denied".
std::expected<void, Refusal> authenticate_scope(const HeaderMap& headers, RemoteScope scope);

// Equal length and bytes, in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace remote
