// The one process-wide record of the remote access server: token, served workspace, scopes,
// port, mode flags and the shutdown signal of the server started last. The server counts as
// running exactly while a state is stored. Every request reads the state anew, so a change
// applies from the next request on, also on a server that is still draining.
//
// The four desktop operations (start, stop, change of workspace, status) are plain functions
// here; the command table wraps them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "remote/shutdown.hpp"

namespace common {
class Runtime;
}

namespace remote {

enum class RemoteScope : std::uint8_t { Read = 0, Write = 1, Delete = 2, Admin = 3 };

// "read", "write", "delete", "admin"
const char* scope_name(RemoteScope scope);

inline constexpr std::uint16_t kDefaultPort = 8765;

// The shortest pin the desktop start accepts, as the page makes them (it replaces a shorter one
// before starting): the pin is the whole credential, so a short one is refused natively too.
inline constexpr std::size_t kMinPinChars = 24;
inline constexpr std::string_view kShortPinText =
    "The remote access token must be at least 24 characters long";

// Told the path of each file a remote client has saved. The desktop sets it when it starts the
// server, so the window can show the new text; `serve` leaves it empty.
using FileSavedFn = std::function<void(std::string_view path)>;

struct ServerState {
  std::optional<ShutdownSender> shutdown_tx;  // absent when `serve` installed the state
  std::string token;
  std::string workspace;  // as given: not trimmed, expanded or made canonical
  std::set<RemoteScope> scopes;
  std::uint16_t port = 0;
  // The port the listener got: `port`, or the system's choice when that was 0. Zero when not
  // known (a state installed by `serve`).
  std::uint16_t bound_port = 0;
  bool allow_all_files = false;
  bool bind_lan = false;
  FileSavedFn on_file_saved;
};

std::set<RemoteScope> all_scopes();

// Guarded access to SERVER_STATE. Nobody holds the lock across file-system work or a wait.
struct ServerStateSlot {
  std::mutex mutex;
  std::optional<ServerState> state;
};
ServerStateSlot& server_state();

// Replaces whatever is stored (the old sender, if any, fires as it is dropped). For `serve`,
// which keeps its own sending end unfired.
void install_server_state(ServerState state);

// Copies of the fields the request side reads; nullopt when no server runs.
struct StateSnapshot {
  std::string token;
  std::set<RemoteScope> scopes;
  std::string workspace;
  bool allow_all_files = false;
};
std::optional<StateSnapshot> snapshot_server_state();

// The port the running server's listener is bound to, when a server runs and it is known.
std::optional<std::uint16_t> bound_remote_port();

struct RemoteStatus {
  bool running = false;
  std::uint16_t port = kDefaultPort;
  std::string pin;
  std::string workspace;
  bool allow_all_files = false;
  bool bind_lan = false;
  std::vector<std::string> ips;
};
using common::json::to_json;

// Starts (or restarts) the server on the run time. The old server is signalled and, for up to
// about two seconds, awaited until its listener is closed; the new listener is bound before
// this returns. On a bind failure the failure line goes to standard error, no state is stored
// and the text ("Failed to bind to port P: ...") is returned. Success: the addresses to show
// for pairing. `on_file_saved` goes into the new state.
common::Result<std::vector<std::string>> start_remote_server(common::Runtime& runtime,
                                                             std::uint16_t port, std::string pin,
                                                             std::string workspace,
                                                             bool allow_all_files, bool bind_lan,
                                                             FileSavedFn on_file_saved = {});
void stop_remote_server();
// The same, then waits at most `limit` until the server's listener is closed: the desktop's
// last step before its process ends.
void stop_remote_server_and_wait(std::chrono::milliseconds limit);
void update_remote_workspace(std::string workspace, bool allow_all_files);
RemoteStatus get_remote_server_status();

// Calls the stored state's FileSavedFn, if any, outside the lock; whatever it throws is
// swallowed: the save has happened, the window merely misses one refresh.
void report_file_saved(std::string_view path);

}  // namespace remote

template <>
struct common::json::RecordTraits<remote::RemoteStatus> {
  using R = remote::RemoteStatus;
  static constexpr std::string_view name = "RemoteStatus";
  static constexpr auto fields = std::make_tuple(
      field("running", &R::running), field("port", &R::port), field("pin", &R::pin),
      field("workspace", &R::workspace), field("allow_all_files", &R::allow_all_files),
      field("bind_lan", &R::bind_lan), field("ips", &R::ips));
};
