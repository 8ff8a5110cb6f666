// The only translation unit that sees Beast and nghttp2.
#include "remote/http_server.hpp"

#include <fcntl.h>
#include <nghttp2/nghttp2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "common/io_error.hpp"

namespace remote {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using boost::system::error_code;

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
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

auto ec_token(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

bool is_per_connection_accept_error(const error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset;
}

std::string_view path_of(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::string query_of(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  return std::string(rest.substr(0, rest.find('#')));
}

// Runs an endpoint; a handler that throws answers 500 instead of ending the connection.
awaitable<Response> run_endpoint(const Endpoint& endpoint, RequestInput input) {
  try {
    co_return co_await endpoint.run(std::move(input));
  } catch (const std::exception&) {
    co_return text_response(500, "Internal Server Error");
  }
}

// ---------------------------------------------------------------------------------------------
// Server core: the set of open connections, for the drain.

class Connection;

class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(asio::any_io_executor serve_strand, asio::any_io_executor io, Router router,
             ServerOptions options)
      : router_(std::move(router)), options_(options), io_(std::move(io)), drained_(serve_strand) {}

  // Where HTTP/2 stream handlers run, side by side.
  const asio::any_io_executor& io() const { return io_; }

  const Router& router() const { return router_; }
  const ServerOptions& options() const { return options_; }
  bool stopping() const { return stopping_.load(); }

  void add(const std::shared_ptr<Connection>& c, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    connections_[id] = c;
  }
  void remove(std::uint64_t id);
  void shutdown_all();
  void force_close_all();
  // The connections still alive, taken under the lock and acted on outside it.
  std::vector<std::shared_ptr<Connection>> open_connections();
  std::size_t open_count() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  asio::steady_timer& drained() { return drained_; }
  std::uint64_t next_id() { return ++ids_; }
  void set_stopping() { stopping_.store(true); }

 private:
  Router router_;
  ServerOptions options_;
  asio::any_io_executor io_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::weak_ptr<Connection>> connections_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> ids_{0};
  asio::steady_timer drained_;  // cancelled (on the serve strand) when the last one ends
};

// ---------------------------------------------------------------------------------------------
// One connection: HTTP/1.1 or HTTP/2, decided by its first bytes. Everything below runs on the
// connection's strand; handlers of HTTP/2 streams run off it and post their answers back.

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<ServerCore> core, std::uint64_t id)
      : stream_(std::move(socket)),
        core_(std::move(core)),
        id_(id),
        wake_(stream_.get_executor()),
        idle_timer_(stream_.get_executor()) {}

  ~Connection() {
    if (session_) nghttp2_session_del(session_);
  }

  awaitable<void> run();
  asio::any_io_executor executor() { return stream_.get_executor(); }

  // Both post onto the strand.
  void graceful_shutdown() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->on_shutdown(); });
  }
  void force_close() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      error_code ignored;
      self->stream_.socket().close(ignored);
    });
  }

 private:
  // --- HTTP/1.1
  awaitable<void> run_http1();
  awaitable<bool> write_http1(const Response& response, bool head, bool keep_alive);

  // --- HTTP/2
  struct Stream {
    std::int32_t id = 0;
    std::string method;
    std::string target;
    HeaderMap headers;
    std::string body;
    Router::Match match;
    bool routed = false;
    bool responded = false;
    // Answer being sent.
    std::string out_body;
    std::size_t out_offset = 0;
  };
  awaitable<void> run_http2();
  awaitable<void> h2_writer();
  awaitable<void> h2_idle_watch();
  bool h2_setup();
  void wake_writer();
  void h2_route(Stream& s, bool end_stream);
  void h2_dispatch(Stream& s);
  void h2_respond(Stream& s, const Response& response);
  void h2_goaway();

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame*, void*);
  static int on_header(nghttp2_session*, const nghttp2_frame*, const std::uint8_t*, std::size_t,
                       const std::uint8_t*, std::size_t, std::uint8_t, void*);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame*, void*);
  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t, const std::uint8_t*,
                           std::size_t, void*);
  static int on_stream_close(nghttp2_session*, std::int32_t, std::uint32_t, void*);
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t,
                           std::uint32_t*, nghttp2_data_source*, void*);

  void on_shutdown();

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<ServerCore> core_;
  std::uint64_t id_;
  bool stopping_ = false;
  bool idle_ = false;  // HTTP/1.1: waiting for the next request to begin

  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
  asio::steady_timer wake_;
  asio::steady_timer idle_timer_;
  bool wake_pending_ = false;
  bool reader_done_ = false;
  bool writer_done_ = false;
  bool goaway_sent_ = false;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
};

void ServerCore::remove(std::uint64_t id) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    connections_.erase(id);
    last = connections_.empty();
  }
  if (last) asio::post(drained_.get_executor(), [self = shared_from_this()] { self->drained_.cancel(); });
}

std::vector<std::shared_ptr<Connection>> ServerCore::open_connections() {
  std::vector<std::shared_ptr<Connection>> open;
  std::lock_guard lock(mutex_);
  for (auto& [id, weak] : connections_)
    if (auto c = weak.lock()) open.push_back(std::move(c));
  return open;
}

void ServerCore::shutdown_all() {
  for (auto& c : open_connections()) c->graceful_shutdown();
}

void ServerCore::force_close_all() {
  for (auto& c : open_connections()) c->force_close();
}

void Connection::on_shutdown() {
  stopping_ = true;
  if (session_) {
    h2_goaway();
  } else if (idle_) {
    error_code ignored;
    stream_.socket().close(ignored);
  }
}

awaitable<void> Connection::run() {
  auto self = shared_from_this();
  // Read until the first bytes rule the HTTP/2 preface in or out. Until a byte arrives the
  // connection is idle, so a drain that begins now simply closes it.
  idle_ = true;
  if (core_->stopping()) on_shutdown();
  stream_.expires_after(core_->options().idle_timeout);
  bool h2 = false;
  for (;;) {
    const std::string_view have(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const std::size_t n = std::min(have.size(), kPreface.size());
    if (have.substr(0, n) != kPreface.substr(0, n)) break;
    if (n == kPreface.size()) {
      h2 = true;
      break;
    }
    error_code ec;
    const std::size_t got = co_await stream_.async_read_some(buffer_.prepare(4096), ec_token(ec));
    if (ec) {
      core_->remove(id_);
      co_return;
    }
    buffer_.commit(got);
    if (idle_) {
      idle_ = false;
      stream_.expires_after(core_->options().header_timeout);
    }
  }
  idle_ = false;
  if (stopping_ && !stream_.socket().is_open()) {
    core_->remove(id_);
    co_return;
  }
  if (h2)
    co_await run_http2();
  else
    co_await run_http1();
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
  core_->remove(id_);
}

// ---------------------------------------------------------------------------------------------
// HTTP/1.1

awaitable<bool> Connection::write_http1(const Response& response, bool head, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(response.status), 11};
  if (!response.content_type.empty()) res.set(http::field::content_type, response.content_type);
  for (const auto& h : response.headers) res.set(h.name, h.value);
  res.body() = response.body;
  res.keep_alive(keep_alive);
  res.prepare_payload();
  stream_.expires_after(core_->options().transfer_timeout);
  error_code ec;
  if (head) {
    http::response<http::empty_body> header_only{res.base()};
    co_await http::async_write(stream_, header_only, ec_token(ec));
  } else {
    co_await http::async_write(stream_, res, ec_token(ec));
  }
  co_return !ec;
}

awaitable<void> Connection::run_http1() {
  const ServerOptions& opt = core_->options();
  bool first = true;
  for (;;) {
    // Idle: wait for the first byte of the next request.
    if (buffer_.size() == 0) {
      if (stopping_) co_return;
      idle_ = true;
      stream_.expires_after(opt.idle_timeout);
      error_code ec;
      const std::size_t got =
          co_await stream_.async_read_some(buffer_.prepare(4096), ec_token(ec));
      idle_ = false;
      if (ec) co_return;
      buffer_.commit(got);
    }
    if (!first && stopping_) co_return;
    first = false;

    http::request_parser<http::empty_body> header_parser;
    // The body limit is the JSON routes' business, applied once the route is known.
    header_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(opt.header_timeout);
    error_code ec;
    co_await http::async_read_header(stream_, buffer_, header_parser, ec_token(ec));
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
          ec != asio::error::operation_aborted && stream_.socket().is_open()) {
        // A malformed request head: answer it and close.
        co_await write_http1(text_response(400, "Bad Request"), false, false);
      }
      co_return;
    }
    auto& req = header_parser.get();
    const std::string method(req.method_string());
    const std::string target(req.target());
    bool keep_alive = req.keep_alive() && !stopping_;

    RequestInput input;
    for (const auto& field : req) input.headers.add(std::string(field.name_string()),
                                                     std::string(field.value()));
    input.query = query_of(target);

    Router::Match match = core_->router().match(method, path_of(target));
    Response response;
    bool body_read = header_parser.is_done();
    if (match.kind == Router::Match::NotFound) {
      response = empty_response(404);
    } else if (match.kind == Router::Match::NotAllowed) {
      response = empty_response(405);
      response.headers.push_back({"Allow", match.allow});
    } else if (match.endpoint->reads_json_body &&
               !is_json_content_type(input.headers.find("content-type"))) {
      response = text_response(415, kUnsupportedMediaText);
    } else if (match.endpoint->reads_json_body && header_parser.content_length() &&
               *header_parser.content_length() > kBodyLimit) {
      response = text_response(413, kBodyTooLargeText);
    } else if (match.endpoint->reads_json_body) {
      const std::string* expect = input.headers.find("expect");
      if (expect && beast::iequals(*expect, "100-continue") && !header_parser.is_done()) {
        http::response<http::empty_body> cont{http::status::continue_, 11};
        stream_.expires_after(opt.transfer_timeout);
        co_await http::async_write(stream_, cont, ec_token(ec));
        if (ec) co_return;
      }
      http::request_parser<http::string_body> body_parser{std::move(header_parser)};
      body_parser.body_limit(kBodyLimit);
      stream_.expires_after(opt.transfer_timeout);
      co_await http::async_read(stream_, buffer_, body_parser, ec_token(ec));
      if (ec == http::error::body_limit) {
        response = text_response(413, kBodyTooLargeText);
      } else if (ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            !stream_.socket().is_open())
          co_return;
        response = text_response(400, "Failed to buffer the request body: " + ec.message());
      } else {
        body_read = true;
        input.body = std::move(body_parser.get().body());
        input.captured = std::move(match.captured);
        stream_.expires_never();
        response = co_await run_endpoint(*match.endpoint, std::move(input));
      }
    } else {
      input.captured = std::move(match.captured);
      stream_.expires_never();
      response = co_await run_endpoint(*match.endpoint, std::move(input));
    }
    // A body left unread would be taken for the next request: close instead.
    if (!body_read) keep_alive = false;
    if (stopping_) keep_alive = false;
    const bool ok = co_await write_http1(response, match.head, keep_alive);
    if (!ok || !keep_alive) co_return;
  }
}

// ---------------------------------------------------------------------------------------------
// HTTP/2

int Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Connection*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto s = std::make_unique<Stream>();
  s->id = frame->hd.stream_id;
  self->streams_[s->id] = std::move(s);
  return 0;
}

int Connection::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                          std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                          std::uint8_t, void* user) {
  auto* self = static_cast<Connection*>(user);
  auto it = self->streams_.find(frame->hd.stream_id);
  if (it == self->streams_.end()) return 0;
  const std::string_view n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":method")
    it->second->method = std::move(v);
  else if (n == ":path")
    it->second->target = std::move(v);
  else if (!n.starts_with(":"))
    it->second->headers.add(std::string(n), std::move(v));
  return 0;
}

int Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Connection*>(user);
  auto it = self->streams_.find(frame->hd.stream_id);
  if (it == self->streams_.end()) return 0;
  Stream& s = *it->second;
  const bool end_stream = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
  if (frame->hd.type == NGHTTP2_HEADERS && (frame->hd.flags & NGHTTP2_FLAG_END_HEADERS) &&
      !s.routed) {
    self->h2_route(s, end_stream);
  } else if ((frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) &&
             end_stream && !s.responded) {
    self->h2_dispatch(s);
  }
  return 0;
}

int Connection::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                              const std::uint8_t* data, std::size_t len, void* user) {
  auto* self = static_cast<Connection*>(user);
  auto it = self->streams_.find(stream_id);
  if (it == self->streams_.end()) return 0;
  Stream& s = *it->second;
  if (s.responded || !s.routed || !s.match.endpoint || !s.match.endpoint->reads_json_body)
    return 0;
  if (s.body.size() + len > kBodyLimit) {
    s.body.clear();
    self->h2_respond(s, text_response(413, kBodyTooLargeText));
    return 0;
  }
  s.body.append(reinterpret_cast<const char*>(data), len);
  return 0;
}

int Connection::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                                void* user) {
  auto* self = static_cast<Connection*>(user);
  self->streams_.erase(stream_id);
  return 0;
}

ssize_t Connection::read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf,
                              std::size_t length, std::uint32_t* flags,
                              nghttp2_data_source* source, void*) {
  auto* s = static_cast<Stream*>(source->ptr);
  const std::size_t n = std::min(length, s->out_body.size() - s->out_offset);
  std::memcpy(buf, s->out_body.data() + s->out_offset, n);
  s->out_offset += n;
  if (s->out_offset == s->out_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

void Connection::h2_route(Stream& s, bool end_stream) {
  s.routed = true;
  s.match = core_->router().match(s.method, path_of(s.target));
  if (s.match.kind == Router::Match::NotFound) return h2_respond(s, empty_response(404));
  if (s.match.kind == Router::Match::NotAllowed) {
    Response r = empty_response(405);
    r.headers.push_back({"allow", s.match.allow});
    return h2_respond(s, r);
  }
  if (s.match.endpoint->reads_json_body) {
    if (!is_json_content_type(s.headers.find("content-type")))
      return h2_respond(s, text_response(415, kUnsupportedMediaText));
    const std::string* expect = s.headers.find("expect");
    if (!end_stream && expect && beast::iequals(*expect, "100-continue")) {
      const nghttp2_nv nv{(std::uint8_t*)":status", (std::uint8_t*)"100", 7, 3,
                          NGHTTP2_NV_FLAG_NONE};
      nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, s.id, nullptr, &nv, 1, nullptr);
    }
  }
  if (end_stream) h2_dispatch(s);
}

void Connection::h2_dispatch(Stream& s) {
  if (s.responded || !s.routed || s.match.kind != Router::Match::Found) return;
  s.responded = true;  // answered by the handler from here on
  RequestInput input;
  input.headers = s.headers;
  input.query = query_of(s.target);
  input.captured = s.match.captured;
  input.body = std::move(s.body);
  const Endpoint* endpoint = s.match.endpoint;
  const std::int32_t id = s.id;
  auto self = shared_from_this();
  // Streams run side by side: the handler runs off the connection's strand.
  asio::co_spawn(
      core_->io(),
      run_endpoint(*endpoint, std::move(input)),
      [self, id](std::exception_ptr, Response response) {
        asio::post(self->stream_.get_executor(), [self, id, r = std::move(response)] {
          auto it = self->streams_.find(id);
          if (it == self->streams_.end()) return;  // the peer reset the stream
          it->second->responded = false;
          self->h2_respond(*it->second, r);
        });
      });
}

void Connection::h2_respond(Stream& s, const Response& response) {
  if (s.responded) return;
  s.responded = true;
  const bool head = s.match.head;
  std::vector<std::pair<std::string, std::string>> fields;
  fields.emplace_back(":status", std::to_string(response.status));
  if (!response.content_type.empty()) fields.emplace_back("content-type", response.content_type);
  for (const auto& h : response.headers) {
    std::string name = h.name;
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fields.emplace_back(std::move(name), h.value);
  }
  fields.emplace_back("content-length", std::to_string(response.body.size()));
  std::vector<nghttp2_nv> nva;
  for (auto& [n, v] : fields)
    nva.push_back({(std::uint8_t*)n.data(), (std::uint8_t*)v.data(), n.size(), v.size(),
                   NGHTTP2_NV_FLAG_NONE});
  s.out_body = head ? std::string() : response.body;
  s.out_offset = 0;
  nghttp2_data_provider provider{};
  provider.source.ptr = &s;
  provider.read_callback = &Connection::read_body;
  nghttp2_submit_response(session_, s.id, nva.data(), nva.size(),
                          s.out_body.empty() ? nullptr : &provider);
  wake_writer();
}

void Connection::h2_goaway() {
  if (goaway_sent_ || !session_) return;
  goaway_sent_ = true;
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                        nghttp2_session_get_last_proc_stream_id(session_), NGHTTP2_NO_ERROR,
                        nullptr, 0);
  wake_writer();
}

void Connection::wake_writer() {
  wake_pending_ = true;
  wake_.cancel();
}

bool Connection::h2_setup() {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
  const int rv = nghttp2_session_server_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) return false;
  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 1);
  return true;
}

awaitable<void> Connection::h2_writer() {
  auto self = shared_from_this();
  std::string out;
  for (;;) {
    out.clear();
    while (out.size() < 65536) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n <= 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (!out.empty()) {
      error_code ec;
      co_await asio::async_write(stream_.socket(), asio::buffer(out), ec_token(ec));
      if (ec) break;
      continue;
    }
    if (reader_done_) break;
    if (!nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_)) break;
    if (wake_pending_) {
      wake_pending_ = false;
      continue;
    }
    wake_.expires_at(asio::steady_timer::time_point::max());
    error_code ec;
    co_await wake_.async_wait(ec_token(ec));
    wake_pending_ = false;
  }
  writer_done_ = true;
  // Ends the reader when the session is finished from our side.
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
  idle_timer_.cancel();
}

// A connection without open streams for the idle time gets GOAWAY.
awaitable<void> Connection::h2_idle_watch() {
  auto self = shared_from_this();
  const auto limit = core_->options().idle_timeout;
  while (!writer_done_) {
    idle_timer_.expires_after(limit);
    error_code ec;
    co_await idle_timer_.async_wait(ec_token(ec));
    if (writer_done_) break;
    if (streams_.empty() && std::chrono::steady_clock::now() - last_activity_ >= limit) {
      h2_goaway();
      break;
    }
  }
}

awaitable<void> Connection::run_http2() {
  if (!h2_setup()) co_return;
  if (stopping_) h2_goaway();
  auto ex = stream_.get_executor();
  auto self = shared_from_this();
  // The bytes already read, preface included.
  {
    const auto data = buffer_.data();
    const ssize_t rv = nghttp2_session_mem_recv(
        session_, static_cast<const std::uint8_t*>(data.data()), data.size());
    buffer_.consume(buffer_.size());
    if (rv < 0) co_return;
  }
  stream_.expires_never();
  asio::co_spawn(ex, [self] { return self->h2_writer(); }, asio::detached);
  asio::co_spawn(ex, [self] { return self->h2_idle_watch(); }, asio::detached);
  wake_writer();
  std::array<std::uint8_t, 16384> chunk;
  for (;;) {
    error_code ec;
    const std::size_t n =
        co_await stream_.socket().async_read_some(asio::buffer(chunk), ec_token(ec));
    if (ec) break;
    last_activity_ = std::chrono::steady_clock::now();
    const ssize_t rv = nghttp2_session_mem_recv(session_, chunk.data(), n);
    if (rv < 0) break;
    wake_writer();
  }
  reader_done_ = true;
  wake_writer();
  // Wait for the writer to finish before the session goes away with this connection.
  while (!writer_done_) {
    asio::steady_timer t(ex, std::chrono::milliseconds(5));
    error_code ec;
    co_await t.async_wait(ec_token(ec));
  }
  idle_timer_.cancel();
}

// ---------------------------------------------------------------------------------------------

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
    tcp::socket socket = co_await listener.async_accept(asio::make_strand(core->io()), ec_token(ec));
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
    socket.set_option(tcp::no_delay(true), ignored);
    const std::uint64_t id = core->next_id();
    auto connection = std::make_shared<Connection>(std::move(socket), core, id);
    core->add(connection, id);
    asio::co_spawn(connection->executor(), [connection] { return connection->run(); },
                   asio::detached);
  }
  shutdown.mark_listener_closed();

  // Drain: ask every connection to finish, then close whatever is left after the bound.
  core->shutdown_all();
  auto& drained = core->drained();
  const auto deadline = std::chrono::steady_clock::now() + core->options().drain_timeout;
  while (core->open_count() > 0 && std::chrono::steady_clock::now() < deadline) {
    drained.expires_at(deadline);
    error_code ignored;
    co_await drained.async_wait(ec_token(ignored));
  }
  if (core->open_count() > 0) {
    // Closing the sockets ends idle and transferring connections at once; a handler still
    // running finishes on its own later and finds its connection gone.
    core->force_close_all();
    const auto grace = std::chrono::steady_clock::now() + kForceCloseGrace;
    while (core->open_count() > 0 && std::chrono::steady_clock::now() < grace) {
      drained.expires_after(std::chrono::milliseconds(50));
      error_code ignored;
      co_await drained.async_wait(ec_token(ignored));
    }
  }
}

}  // namespace

common::Result<tcp::acceptor> open_listener(asio::any_io_executor ex, std::uint16_t port,
                                            const std::string& workspace, bool lan) {
  return open_listener(std::move(ex),
                       lan ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), port,
                       workspace);
}

common::Result<tcp::acceptor> open_listener(asio::any_io_executor ex,
                                            asio::ip::address_v4 address, std::uint16_t port,
                                            const std::string& workspace) {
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
        "Failed to bind to port " + std::to_string(port) + ": " + (ec.category() == boost::system::system_category() ? common::io_error_text(ec.value()) : ec.message());
    console(stderr, "[Velmora Remote] " + text);
    return common::fail(std::move(text));
  }
  return acceptor;
}

awaitable<void> serve(tcp::acceptor listener, Router router, ShutdownReceiver shutdown,
                      ServerOptions options) {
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
