/*
 * Owns the one server state of the process and the start, stop and status calls around it. The
 * state holds the sending end of the shutdown channel, so replacing or dropping the state also
 * stops its server. Starting takes the old state out, waits for its listener, opens a new one,
 * spawns the server and only then installs the new state. Access to the slot happens under its
 * mutex, while signalling, waiting and callbacks run after it is released.
 */
#include "remote/state.hpp"

#include <chrono>

#include "common/runtime.hpp"
#include "remote/http_server.hpp"
#include "remote/local_ips.hpp"
#include "remote/routes.hpp"

namespace remote {

namespace {
// A restart waits this long for the old server to close its listener before binding.
constexpr std::chrono::milliseconds kOldListenerWait{2000};
}  // namespace

const char* scope_name(RemoteScope scope) {
  switch (scope) {
    case RemoteScope::Read:
      return "read";
    case RemoteScope::Write:
      return "write";
    case RemoteScope::Delete:
      return "delete";
    case RemoteScope::Admin:
      return "admin";
  }
  // Reached only for a value that none of the cases names.
  return "read";
}

std::set<RemoteScope> all_scopes() {
  return {RemoteScope::Read, RemoteScope::Write, RemoteScope::Delete, RemoteScope::Admin};
}

// Built on first use, which the language makes thread-safe; reading or changing the contents still
// requires the slot's mutex.
ServerStateSlot& server_state() {
  static ServerStateSlot slot;
  return slot;
}

void install_server_state(ServerState state) {
  std::optional<ServerState> old;
  {
    std::lock_guard lock(server_state().mutex);
    old = std::move(server_state().state);
    server_state().state = std::move(state);
  }
  // `old` (and its sender, which fires) is dropped outside the lock.
}

// Copies the fields under the lock, so a caller keeps consistent values even if the server is
// restarted or its workspace changed meanwhile.
std::optional<StateSnapshot> snapshot_server_state() {
  std::lock_guard lock(server_state().mutex);
  const auto& s = server_state().state;
  if (!s) return std::nullopt;
  return StateSnapshot{s->token, s->scopes, s->workspace, s->allow_all_files};
}

std::optional<std::uint16_t> bound_remote_port() {
  std::lock_guard lock(server_state().mutex);
  const auto& s = server_state().state;
  if (!s || s->bound_port == 0) return std::nullopt;
  return s->bound_port;
}

common::Result<std::vector<std::string>> start_remote_server(common::Runtime& runtime,
                                                             std::uint16_t port, std::string pin,
                                                             std::string workspace,
                                                             bool allow_all_files, bool bind_lan,
                                                             FileSavedFn on_file_saved) {
  // Addresses first: listing interfaces must not happen under the state lock.
  std::vector<std::string> ips = bind_lan ? get_local_ips() : std::vector<std::string>{"127.0.0.1"};

  std::optional<ServerState> old;
  {
    std::lock_guard lock(server_state().mutex);
    old = std::move(server_state().state);
    // Moving from an optional leaves it engaged with a moved-from value; without the reset, other
    // calls would still see a running server.
    server_state().state.reset();
  }
  if (old && old->shutdown_tx) {
    old->shutdown_tx->send();
    // The result is ignored: once the wait runs out, opening the new listener is attempted anyway.
    old->shutdown_tx->wait_listener_closed(kOldListenerWait);
  }
  old.reset();

  auto listener = open_listener(runtime.executor(), port, workspace, bind_lan);
  // By now the old server has been told to stop and the slot emptied, so a failure here leaves no
  // server running.
  if (!listener) return common::fail(listener.error());

  // Must be read before the listener is moved into spawn_server. It is stored apart from the
  // requested `port`: the status shows the requested one, bound_remote_port this one.
  const std::uint16_t bound_port = listener->local_endpoint().port();
  auto [tx, rx] = make_shutdown_channel();
  spawn_server(runtime.executor(), std::move(*listener), remote_router(runtime), std::move(rx));

  ServerState state;
  state.shutdown_tx.emplace(std::move(tx));
  state.token = std::move(pin);
  state.workspace = std::move(workspace);
  state.scopes = all_scopes();
  state.port = port;
  state.bound_port = bound_port;
  state.allow_all_files = allow_all_files;
  state.bind_lan = bind_lan;
  state.on_file_saved = std::move(on_file_saved);
  install_server_state(std::move(state));
  return ips;
}

// A zero limit sends the signal and returns without waiting for the listener to close.
void stop_remote_server() { stop_remote_server_and_wait(std::chrono::milliseconds(0)); }

void stop_remote_server_and_wait(std::chrono::milliseconds limit) {
  std::optional<ServerState> old;
  {
    std::lock_guard lock(server_state().mutex);
    // Taken out before the signal, so status calls report a stopped server even while the listener
    // is still closing. A second stop finds nothing and returns.
    old = std::move(server_state().state);
    server_state().state.reset();
  }
  if (!old || !old->shutdown_tx) return;
  old->shutdown_tx->send();
  if (limit.count() > 0) old->shutdown_tx->wait_listener_closed(limit);
}

// Takes effect without a restart, since remote_kernel takes a fresh snapshot on each call. Without
// a running server the values are dropped, not kept for the next start.
void update_remote_workspace(std::string workspace, bool allow_all_files) {
  std::lock_guard lock(server_state().mutex);
  auto& s = server_state().state;
  if (!s) return;
  s->workspace = std::move(workspace);
  s->allow_all_files = allow_all_files;
}

RemoteStatus get_remote_server_status() {
  // Gathered before locking because it asks the system. A stopped server still reports these
  // addresses; one not bound to the LAN reports only the loopback address.
  std::vector<std::string> local = get_local_ips();
  RemoteStatus status;
  std::lock_guard lock(server_state().mutex);
  const auto& s = server_state().state;
  if (!s) {
    status.ips = std::move(local);
    return status;
  }
  status.running = true;
  status.port = s->port;
  status.pin = s->token;
  status.workspace = s->workspace;
  status.allow_all_files = s->allow_all_files;
  status.bind_lan = s->bind_lan;
  status.ips = s->bind_lan ? std::move(local) : std::vector<std::string>{"127.0.0.1"};
  return status;
}

void report_file_saved(std::string_view path) {
  FileSavedFn report;
  {
    std::lock_guard lock(server_state().mutex);
    // Copied under the lock and called after it, so a callback may itself use functions here that
    // take the same mutex.
    if (server_state().state) report = server_state().state->on_file_saved;
  }
  if (!report) return;
  // An exception from the callback ends here and does not reach the code that reported the save.
  try {
    report(path);
  } catch (...) {
  }
}

}  // namespace remote
