// HTTP/1.1 with keep-alive on Beast: one request after another on the connection.
#include "remote/http_connection.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

// g++ 12 takes Asio's recycled coroutine frames (allocated and freed through the same
// thread_info_base pair) for a mismatched new and delete once both are inlined into one
// coroutine; the pairing is Asio's own and sound.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace remote::http_detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;

constexpr std::size_t kReadSize = 4096;

class Http1Session final : public ProtocolSession {
 public:
  Http1Session(tcp::socket socket, const std::string& first_bytes, std::shared_ptr<ServerCore> core,
               std::chrono::steady_clock::time_point first_header_due)
      : stream_(std::move(socket)), core_(std::move(core)), first_header_due_(first_header_due) {
    // Room for a whole read from the start, so the buffer never grows once idle.
    auto room = buffer_.prepare(std::max(first_bytes.size(), kReadSize));
    std::memcpy(room.data(), first_bytes.data(), first_bytes.size());
    buffer_.commit(first_bytes.size());
  }

  awaitable<void> run() override;
  void begin_shutdown() override {
    stopping_ = true;
    if (idle_) {
      error_code ignored;
      stream_.socket().close(ignored);
    }
  }
  tcp::socket& socket() override { return stream_.socket(); }

 private:
  awaitable<bool> write(Response response, bool head, bool keep_alive);

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<ServerCore> core_;
  std::chrono::steady_clock::time_point first_header_due_;
  bool stopping_ = false;
  bool idle_ = false;  // waiting for the next request to begin
};

awaitable<bool> Http1Session::write(Response response, bool head, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(response.status), 11};
  if (!response.content_type.empty()) res.set(http::field::content_type, response.content_type);
  for (const auto& h : response.headers) res.set(h.name, h.value);
  // One answer at a time, held until written or the transfer time runs out.
  res.body() = std::move(response.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  // HEAD: the GET answer's header, Content-Length included, without its body. (One message
  // type for every write keeps Beast's write code instantiated once.)
  if (head) res.body().clear();
  stream_.expires_after(core_->options().transfer_timeout);
  error_code ec;
  co_await http::async_write(stream_, res, ec_token(ec));
  co_return !ec;
}

awaitable<void> Http1Session::run() {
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
          co_await stream_.async_read_some(buffer_.prepare(kReadSize), ec_token(ec));
      idle_ = false;
      if (ec) co_return;
      buffer_.commit(got);
    }
    if (!first && stopping_) co_return;

    http::request_parser<http::empty_body> header_parser;
    // The body limit is the JSON routes' business, applied once the route is known.
    header_parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (first)
      stream_.expires_at(first_header_due_);
    else
      stream_.expires_after(opt.header_timeout);
    error_code ec;
    co_await http::async_read_header(stream_, buffer_, header_parser, ec_token(ec));
    first = false;
    if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
          ec != asio::error::operation_aborted && stream_.socket().is_open()) {
        // A malformed request head: answer it and close.
        // A named local: g++ 12 frees a temporary handed by value to a coroutine twice.
        Response bad = text_response(400, "Bad Request");
        co_await write(std::move(bad), false, false);
      }
      co_return;
    }
    auto& req = header_parser.get();
    const std::string method(req.method_string());
    const std::string target(req.target());
    bool keep_alive = req.keep_alive() && !stopping_;

    RequestInput input;
    for (const auto& field : req)
      input.headers.add(std::string(field.name_string()), std::string(field.value()));
    input.query = query_of(target);

    std::optional<std::uint64_t> declared_length;
    if (header_parser.content_length()) declared_length = *header_parser.content_length();
    Admission admission = admit(core_->router(), method, target, input.headers, declared_length);
    Router::Match& match = admission.match;
    Response response;
    bool body_read = header_parser.is_done();
    if (admission.refusal) {
      response = std::move(*admission.refusal);
    } else if (match.endpoint->reads_json_body) {
      if (admission.expects_continue && !header_parser.is_done()) {
        http::response<http::string_body> cont{http::status::continue_, 11};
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
    const bool ok = co_await write(std::move(response), match.head, keep_alive);
    if (!ok || !keep_alive) co_return;
  }
}

}  // namespace

std::shared_ptr<ProtocolSession> make_http1_session(
    tcp::socket socket, std::string first_bytes, std::shared_ptr<ServerCore> core,
    std::chrono::steady_clock::time_point first_header_due) {
  return std::make_shared<Http1Session>(std::move(socket), first_bytes, std::move(core),
                                        first_header_due);
}

}  // namespace remote::http_detail
