// What the server core (http_server.cpp) shares with its two protocols (http1_connection.cpp on
// Beast, http2_connection.cpp on nghttp2): the core's settings and open connections, the one
// admission check every request passes before its body is read, and the interface a protocol
// implements on an accepted socket. Neither Beast nor nghttp2 is seen here.
#pragma once

#include <utility>  // before awaitable.hpp (Boost 1.74)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "remote/http_server.hpp"
#include "remote/router.hpp"

namespace remote::http_detail {

using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

inline auto ec_token(error_code& ec) {
  return boost::asio::redirect_error(boost::asio::use_awaitable, ec);
}

std::string_view path_of(std::string_view target);
// After the first "?", without a fragment.
std::string query_of(std::string_view target);

// Runs an endpoint; a handler that throws answers 500 instead of ending the connection.
boost::asio::awaitable<Response> run_endpoint(const Endpoint& endpoint, RequestInput input);

// What a request's head alone decides, before a byte of its body is read: an unknown path
// (404), another method (405 with Allow), a JSON route sent another content type (415) or a
// declared length over the body limit (413) is refused here, the same for both protocols.
struct Admission {
  Router::Match match;
  std::optional<Response> refusal;  // answered without reading the body or running the handler
  bool expects_continue = false;    // a JSON route asked for "Expect: 100-continue"
};
Admission admit(const Router& router, std::string_view method, std::string_view target,
                const HeaderMap& headers, std::optional<std::uint64_t> content_length);

class Connection;

// The server's settings and the set of open connections, for the drain.
class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(boost::asio::any_io_executor serve_strand, boost::asio::any_io_executor io,
             Router router, ServerOptions options)
      : router_(std::move(router)), options_(options), io_(std::move(io)), drained_(serve_strand) {}

  // Where HTTP/2 stream handlers run, side by side.
  const boost::asio::any_io_executor& io() const { return io_; }
  const Router& router() const { return router_; }
  const ServerOptions& options() const { return options_; }
  bool stopping() const { return stopping_.load(); }
  void set_stopping() { stopping_.store(true); }

  std::uint64_t next_id() { return ++ids_; }
  // Registers an accepted connection from the IPv4 address `peer`; false, registering nothing,
  // when the server or that peer already holds its most connections.
  bool add(const std::shared_ptr<Connection>& c, std::uint64_t id, std::uint32_t peer);
  // Wakes the drain once the last connection is gone.
  void remove(std::uint64_t id);
  void shutdown_all();
  void force_close_all();
  std::size_t open_count();
  // Waited on by the drain (on the serve strand); cancelled when the last connection ends.
  boost::asio::steady_timer& drained() { return drained_; }

 private:
  // The connections still alive, taken under the lock and acted on outside it.
  std::vector<std::shared_ptr<Connection>> open_connections();

  Router router_;
  ServerOptions options_;
  boost::asio::any_io_executor io_;
  struct Entry {
    std::weak_ptr<Connection> connection;
    std::uint32_t peer;
  };
  std::mutex mutex_;
  std::map<std::uint64_t, Entry> connections_;
  std::map<std::uint32_t, std::size_t> per_peer_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> ids_{0};
  boost::asio::steady_timer drained_;
};

// One protocol spoken on an accepted connection once its first bytes told which. Every call
// comes on the connection's strand.
class ProtocolSession {
 public:
  virtual ~ProtocolSession() = default;
  // Serves until the connection is done; the caller then shuts the socket down.
  virtual boost::asio::awaitable<void> run() = 0;
  // The drain has begun: finish what is in flight, take nothing new.
  virtual void begin_shutdown() = 0;
  virtual tcp::socket& socket() = 0;
};

// `first_bytes` were read while telling the protocols apart (for HTTP/2: the whole preface).
// `first_header_due`: when the first request's header must be complete (accept + header time).
std::shared_ptr<ProtocolSession> make_http1_session(
    tcp::socket socket, std::string first_bytes, std::shared_ptr<ServerCore> core,
    std::chrono::steady_clock::time_point first_header_due);
std::shared_ptr<ProtocolSession> make_http2_session(
    tcp::socket socket, std::string first_bytes, std::shared_ptr<ServerCore> core,
    std::chrono::steady_clock::time_point first_header_due);

}  // namespace remote::http_detail
