// The remote access server: one IPv4 TCP listener serving HTTP/1.1 with keep-alive and, for a
// client that opens with the HTTP/2 connection preface, HTTP/2 over plain TCP on the same
// port. It stops gracefully on its one-shot signal: the listener closes, requests in flight
// are answered, idle connections close, HTTP/2 peers get GOAWAY; the drain is bounded.
//
// The server keeps no state of its own: handlers read SERVER_STATE request by request.
#pragma once

#include <utility>  // before awaitable.hpp (Boost 1.74)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.hpp"
#include "remote/router.hpp"
#include "remote/shutdown.hpp"

namespace remote {

struct ServerOptions {
  // From the connection's accept to the end of its first request's header; later, from a
  // request's first byte to the end of its header. A peer that opens connections and sends
  // nothing holds each for this long at most.
  std::chrono::milliseconds header_timeout{10'000};
  // A keep-alive connection (HTTP/1.1) or a connection without open streams (HTTP/2) waiting
  // for its next request, once it has made one.
  std::chrono::milliseconds idle_timeout{120'000};
  // Reading a request body, and writing an answer (HTTP/2: streams making no progress).
  std::chrono::milliseconds transfer_timeout{120'000};
  // After the shutdown signal, how long open connections get before they are closed.
  std::chrono::milliseconds drain_timeout{10'000};
  // Open connections, in all and from one peer address; one past either is closed at once.
  std::size_t max_connections = 512;
  std::size_t max_connections_per_peer = 128;
  // HTTP/2: handlers one connection may run at once, and the answer bytes it may hold unsent
  // before further streams wait for their turn (a peer that reads nothing holds no more).
  std::size_t stream_handlers_per_connection = 4;
  std::size_t unsent_budget_per_connection = std::size_t{8} << 20;
};

// Writes the start line, then binds the IPv4 listener (0.0.0.0 with `lan`, else 127.0.0.1;
// address reuse; backlog 128). On failure writes the bind-failure line and returns its text
// without the prefix: "Failed to bind to port 8765: Address already in use (os error 98)".
// With port 0 the system chooses the port, and the start line, written once bound, names it.
common::Result<boost::asio::ip::tcp::acceptor> open_listener(boost::asio::any_io_executor ex,
                                                             std::uint16_t port,
                                                             const std::string& workspace,
                                                             bool lan);

// The same on a given IPv4 address (0.0.0.0: every interface), for the gateway's --host.
common::Result<boost::asio::ip::tcp::acceptor> open_listener(boost::asio::any_io_executor ex,
                                                             boost::asio::ip::address_v4 address,
                                                             std::uint16_t port,
                                                             const std::string& workspace);

// Serves on a bound listener until the signal; returns once every connection has ended.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor listener, Router router,
                                   ShutdownReceiver shutdown, ServerOptions options = {});

// `serve` as a detached task on `ex`.
void spawn_server(boost::asio::any_io_executor ex, boost::asio::ip::tcp::acceptor listener,
                  Router router, ShutdownReceiver shutdown, ServerOptions options = {});

// The whole server: start line, bind (failure line and return), serve until the signal.
boost::asio::awaitable<void> run_http_server(std::uint16_t port, std::string workspace, bool lan,
                                             ShutdownReceiver shutdown, Router router,
                                             ServerOptions options = {});

}  // namespace remote
