// The server core: the listener, the accept loop, the drain, the one admission check, and each
// connection until its first bytes tell HTTP/2's preface from an HTTP/1.1 request.
#include "remote/http_server.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/io_error.hpp"
#include "common/text.hpp"
#include "remote/http_connection.hpp"

namespace remote {

namespace asio = boost::asio;
using asio::awaitable;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace http_detail {

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t kFirstRead = 4096;

}  // namespace

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

std::string query_of(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  return std::string(rest.substr(0, rest.find('#')));
}

awaitable<Response> run_endpoint(const Endpoint& endpoint, RequestInput input) {
  try {
    co_return co_await endpoint.run(std::move(input));
  } catch (const std::exception&) {
    co_return text_response(500, "Internal Server Error");
  }
}

Admission admit(const Router& router, std::string_view method, std::string_view target,
                const HeaderMap& headers, std::optional<std::uint64_t> content_length) {
  Admission a;
  a.match = router.match(method, path_of(target));
  if (a.match.kind == Router::Match::NotFound) {
    a.refusal = empty_response(404);
    return a;
  }
  if (a.match.kind == Router::Match::NotAllowed) {
    a.refusal = empty_response(405);
    a.refusal->headers.push_back({"Allow", a.match.allow});
    return a;
  }
  if (!a.match.endpoint->reads_json_body) return a;
  if (!is_json_content_type(headers.find("content-type"))) {
    a.refusal = text_response(415, kUnsupportedMediaText);
    return a;
  }
  if (content_length && *content_length > kBodyLimit) {
    a.refusal = text_response(413, kBodyTooLargeText);
    return a;
  }
  const std::string* expect = headers.find("expect");
  a.expects_continue = expect && common::equals_ignoring_ascii_case(*expect, "100-continue");
  return a;
}

// ---------------------------------------------------------------------------------------------
// One connection: reads until its first bytes rule the HTTP/2 preface in or out, then hands the
// socket to that protocol. Everything here runs on the connection's strand.

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<ServerCore> core, std::uint64_t id)
      : socket_(std::move(socket)),
        core_(std::move(core)),
        id_(id),
        first_header_due_(std::chrono::steady_clock::now() + core_->options().header_timeout) {}

  awaitable<void> run();
  asio::any_io_executor executor() { return socket_.get_executor(); }

  // Both post onto the strand.
  void graceful_shutdown() {
    asio::post(executor(), [self = shared_from_this()] { self->on_shutdown(); });
  }
  void force_close() {
    asio::post(executor(), [self = shared_from_this()] {
      error_code ignored;
      self->socket().close(ignored);
    });
  }

 private:
  struct Opening {
    bool http2 = false;
    std::string bytes;  // read so far, the whole preface for HTTP/2
  };
  // Reads until the first bytes rule the preface in or out; nothing when the connection ended.
  // Its own coroutine, so what it needs is freed before the connection is served.
  awaitable<std::optional<Opening>> read_opening();
  tcp::socket& socket() { return session_ ? session_->socket() : socket_; }
  void on_shutdown();

  tcp::socket socket_;  // until a protocol session takes it
  std::shared_ptr<ServerCore> core_;
  std::uint64_t id_;
  std::chrono::steady_clock::time_point first_header_due_;
  bool reading_opening_ = false;
  bool idle_ = false;  // no byte yet
  bool stopping_ = false;
  std::shared_ptr<ProtocolSession> session_;
};

void Connection::on_shutdown() {
  stopping_ = true;
  if (session_) {
    session_->begin_shutdown();
  } else if (idle_) {
    error_code ignored;
    socket_.close(ignored);
  }
}

awaitable<std::optional<Connection::Opening>> Connection::read_opening() {
  // The first request's header time runs from the accept: a peer that sends nothing, or only
  // the start of a preface, does not hold the connection any longer than one that stalls later.
  asio::steady_timer deadline(socket_.get_executor());
  deadline.expires_at(first_header_due_);
  deadline.async_wait([self = shared_from_this()](error_code ec) {
    if (ec || !self->reading_opening_) return;
    error_code ignored;
    self->socket_.cancel(ignored);
  });
  // Until a byte arrives the connection is idle, so a drain that begins now simply closes it.
  idle_ = true;
  reading_opening_ = true;
  if (core_->stopping()) on_shutdown();
  Opening opening;
  // Left uninitialised: only what a read brings in is touched.
  const auto chunk = std::make_unique_for_overwrite<char[]>(kFirstRead);
  bool ended = false;
  for (;;) {
    const std::string_view have = opening.bytes;
    const std::size_t n = std::min(have.size(), kPreface.size());
    if (have.substr(0, n) != kPreface.substr(0, n)) break;
    if (n == kPreface.size()) {
      opening.http2 = true;
      break;
    }
    error_code ec;
    const std::size_t got =
        co_await socket_.async_read_some(asio::buffer(chunk.get(), kFirstRead), ec_token(ec));
    opening.bytes.append(chunk.get(), got);
    if (ec) {
      ended = true;
      break;
    }
    idle_ = false;
  }
  reading_opening_ = false;
  idle_ = false;
  // Closed by the drain as its first bytes arrived, too.
  if (ended || (stopping_ && !socket_.is_open())) co_return std::nullopt;
  co_return std::move(opening);
}

awaitable<void> Connection::run() {
  auto self = shared_from_this();
  auto opening = co_await read_opening();
  if (!opening) {
    core_->remove(id_);
    co_return;
  }
  session_ = opening->http2 ? make_http2_session(std::move(socket_), std::move(opening->bytes),
                                                 core_, first_header_due_)
                            : make_http1_session(std::move(socket_), std::move(opening->bytes),
                                                 core_, first_header_due_);
  opening.reset();
  if (stopping_) session_->begin_shutdown();
  co_await session_->run();
  error_code ignored;
  session_->socket().shutdown(tcp::socket::shutdown_both, ignored);
  session_->socket().close(ignored);
  core_->remove(id_);
}

// ---------------------------------------------------------------------------------------------
// Server core: the set of open connections, for the drain.

bool ServerCore::add(const std::shared_ptr<Connection>& c, std::uint64_t id, std::uint32_t peer) {
  std::lock_guard lock(mutex_);
  std::size_t& from_peer = per_peer_[peer];
  if (connections_.size() >= options_.max_connections ||
      from_peer >= options_.max_connections_per_peer) {
    if (from_peer == 0) per_peer_.erase(peer);
    return false;
  }
  ++from_peer;
  connections_[id] = Entry{c, peer};
  return true;
}

void ServerCore::remove(std::uint64_t id) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = connections_.find(id);
    if (it != connections_.end()) {
      const auto peer = per_peer_.find(it->second.peer);
      if (peer != per_peer_.end() && --peer->second == 0) per_peer_.erase(peer);
      connections_.erase(it);
    }
    last = connections_.empty();
  }
  if (last)
    asio::post(drained_.get_executor(), [self = shared_from_this()] { self->drained_.cancel(); });
}

std::size_t ServerCore::open_count() {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::vector<std::shared_ptr<Connection>> ServerCore::open_connections() {
  std::vector<std::shared_ptr<Connection>> open;
  std::lock_guard lock(mutex_);
  for (auto& [id, entry] : connections_)
    if (auto c = entry.connection.lock()) open.push_back(std::move(c));
  return open;
}

void ServerCore::shutdown_all() {
  for (auto& c : open_connections()) c->graceful_shutdown();
}

void ServerCore::force_close_all() {
  for (auto& c : open_connections()) c->force_close();
}

}  // namespace http_detail

namespace {

using http_detail::Connection;
using http_detail::ec_token;
using http_detail::ServerCore;

constexpr int kBacklog = 128;
constexpr std::chrono::milliseconds kForceCloseGrace{1000};

// Asio opens and accepts without close-on-exec; children started meanwhile must not keep the
// listener or a connection open.
void set_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void console(std::FILE* stream, const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

bool is_per_connection_accept_error(const error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

// Waits until every connection has ended or `until` has come.
awaitable<void> await_drained(ServerCore& core, std::chrono::steady_clock::time_point until) {
  auto& drained = core.drained();
  while (core.open_count() > 0 && std::chrono::steady_clock::now() < until) {
    drained.expires_at(until);
    error_code ignored;
    co_await drained.async_wait(ec_token(ignored));
  }
}

awaitable<void> serve_loop(tcp::acceptor listener, std::shared_ptr<ServerCore> core,
                           ShutdownReceiver shutdown) {
  auto ex = co_await asio::this_coro::executor;
  bool stop = false;
  asio::steady_timer pause(ex);

  // The signal watcher shares this strand, so closing the listener here is safe.
  asio::co_spawn(
      ex,
      [&, shutdown]() mutable -> awaitable<void> {
        co_await shutdown.wait();
        console(stdout, "[Velmora Remote] Shutting down server");
        stop = true;
        core->set_stopping();
        error_code ignored;
        listener.cancel(ignored);
        listener.close(ignored);
        pause.cancel();
      },
      asio::detached);

  while (!stop) {
    error_code ec;
    tcp::socket socket =
        co_await listener.async_accept(asio::make_strand(core->io()), ec_token(ec));
    if (stop) break;
    if (ec) {
      if (is_per_connection_accept_error(ec)) continue;
      pause.expires_after(std::chrono::seconds(1));
      error_code ignored;
      co_await pause.async_wait(ec_token(ignored));
      continue;
    }
    set_cloexec(socket.native_handle());
    error_code ignored;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec || !peer.address().is_v4()) continue;  // gone already; the socket closes here
    socket.set_option(tcp::no_delay(true), ignored);
    const std::uint64_t id = core->next_id();
    auto connection = std::make_shared<Connection>(std::move(socket), core, id);
    // One over a cap is closed unanswered as `connection` goes: the peers already in keep
    // being served, and the backlog keeps moving.
    if (!core->add(connection, id, peer.address().to_v4().to_uint())) continue;
    asio::co_spawn(
        connection->executor(), [connection] { return connection->run(); }, asio::detached);
  }
  shutdown.mark_listener_closed();

  // Drain: ask every connection to finish, then close whatever is left after the bound.
  core->shutdown_all();
  co_await await_drained(*core, std::chrono::steady_clock::now() + core->options().drain_timeout);
  if (core->open_count() > 0) {
    // Closing the sockets ends idle and transferring connections at once; a handler still
    // running finishes on its own later and finds its connection gone.
    core->force_close_all();
    co_await await_drained(*core, std::chrono::steady_clock::now() + kForceCloseGrace);
  }
}

}  // namespace

common::Result<tcp::acceptor> open_listener(asio::any_io_executor ex, std::uint16_t port,
                                            const std::string& workspace, bool lan) {
  return open_listener(std::move(ex),
                       lan ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), port,
                       workspace);
}

common::Result<tcp::acceptor> open_listener(asio::any_io_executor ex, asio::ip::address_v4 address,
                                            std::uint16_t port, const std::string& workspace) {
  const auto start_line = [&](std::uint16_t shown) {
    console(stdout, "[Velmora Remote] Starting server on " + address.to_string() + ":" +
                        std::to_string(shown) + " for workspace: " + workspace);
  };
  // Port 0 lets the system choose: the line then waits for the bind to name the port chosen.
  if (port != 0) start_line(port);
  tcp::acceptor acceptor(ex);
  error_code ec;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    ec = error_code(errno, boost::system::system_category());
  else
    acceptor.assign(tcp::v4(), fd, ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(address, port), ec);
  if (!ec) acceptor.listen(kBacklog, ec);
  if (port == 0) {
    const auto bound = ec ? tcp::endpoint() : acceptor.local_endpoint(ec);
    start_line(bound.port());
  }
  if (ec) {
    std::string text =
        "Failed to bind to port " + std::to_string(port) + ": " +
        (ec.category() == boost::system::system_category() ? common::io_error_text(ec.value())
                                                           : ec.message());
    console(stderr, "[Velmora Remote] " + text);
    return common::fail(std::move(text));
  }
  return acceptor;
}

awaitable<void> serve(tcp::acceptor listener, Router router, ShutdownReceiver shutdown,
                      ServerOptions options) {
  // Answers and file reads of a megabyte and more are mapped on their own and given back to the
  // system when freed. Left to itself, glibc raises that threshold to the size of the largest
  // block freed so far, after which such blocks come from its per-thread heaps and stay there:
  // a flood's answers kept hundreds of megabytes with the process after it had ended.
  static std::once_flag fixed_threshold;
  std::call_once(fixed_threshold, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
  // The accept loop and the signal watcher share a strand of their own, whatever executor the
  // caller runs on: closing the listener must never overlap an accept.
  auto strand = asio::make_strand(listener.get_executor());
  auto core =
      std::make_shared<ServerCore>(strand, listener.get_executor(), std::move(router), options);
  co_await asio::co_spawn(strand, serve_loop(std::move(listener), core, std::move(shutdown)),
                          asio::use_awaitable);
}

void spawn_server(asio::any_io_executor ex, tcp::acceptor listener, Router router,
                  ShutdownReceiver shutdown, ServerOptions options) {
  asio::co_spawn(ex, serve(std::move(listener), std::move(router), std::move(shutdown), options),
                 asio::detached);
}

awaitable<void> run_http_server(std::uint16_t port, std::string workspace, bool lan,
                                ShutdownReceiver shutdown, Router router, ServerOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto listener = open_listener(ex, port, workspace, lan);
  if (!listener) co_return;
  co_await serve(std::move(*listener), std::move(router), std::move(shutdown), options);
}

}  // namespace remote
