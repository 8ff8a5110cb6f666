// HTTP/2 over plain TCP with prior knowledge, on nghttp2. The reader feeds the session, one
// writer coroutine sends whatever the session has to send, and stream handlers run side by side
// off the connection's strand, posting their answers back to it.
//
// What one connection holds is bounded: a few handlers run at once, and once the answers it
// holds unsent reach a budget, further complete requests wait until the peer reads (a peer
// that shrinks its window to nothing gets no more built). A transfer that makes no progress for
// the transfer time ends the connection.
#include "remote/http_connection.hpp"

#include <nghttp2/nghttp2.h>

#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace remote::http_detail {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMaxConcurrentStreams = 100;
// The writer gathers up to this much of the session's output into one socket write.
constexpr std::size_t kWriteBatch = 65536;

struct CallbacksDeleter {
  void operator()(nghttp2_session_callbacks* callbacks) const {
    nghttp2_session_callbacks_del(callbacks);
  }
};
struct SessionDeleter {
  void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
using SessionPtr = std::unique_ptr<nghttp2_session, SessionDeleter>;

// The length a request's header declares, if it has a readable one (nghttp2 has refused a
// malformed one already).
std::optional<std::uint64_t> declared_length(const HeaderMap& headers) {
  const std::string* text = headers.find("content-length");
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

class Http2Session final : public ProtocolSession,
                           public std::enable_shared_from_this<Http2Session> {
 public:
  Http2Session(tcp::socket socket, std::string first_bytes, std::shared_ptr<ServerCore> core,
               Clock::time_point first_header_due)
      : socket_(std::move(socket)),
        first_bytes_(std::move(first_bytes)),
        core_(std::move(core)),
        wake_(socket_.get_executor()),
        writer_ended_(socket_.get_executor()),
        idle_timer_(socket_.get_executor()),
        first_header_due_(first_header_due) {}

  awaitable<void> run() override;
  void begin_shutdown() override {
    stopping_ = true;
    goaway();
  }
  tcp::socket& socket() override { return socket_; }

 private:
  struct Stream {
    std::int32_t id = 0;
    std::string method;
    std::string target;
    HeaderMap headers;
    std::string body;
    Router::Match match;
    bool routed = false;
    bool responded = false;
    bool waiting = false;  // complete, in line for a handler
    // Answer being sent; freed once sent.
    std::string out_body;
    std::size_t out_offset = 0;
  };

  bool open_session();
  awaitable<void> writer();
  awaitable<void> watch();
  void wake_writer();
  void route(Stream& s, bool end_stream);
  void dispatch(Stream& s);
  bool may_start() const;
  void start(Stream& s);
  void start_waiting();
  void respond(Stream& s, Response response);
  void release_answer(Stream& s);
  void goaway();

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame*, void*);
  static int on_header(nghttp2_session*, const nghttp2_frame*, const std::uint8_t*, std::size_t,
                       const std::uint8_t*, std::size_t, std::uint8_t, void*);
  static int on_frame_recv(nghttp2_session*, const nghttp2_frame*, void*);
  static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t, const std::uint8_t*,
                           std::size_t, void*);
  static int on_stream_close(nghttp2_session*, std::int32_t, std::uint32_t, void*);
  static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t,
                           std::uint32_t*, nghttp2_data_source*, void*);

  tcp::socket socket_;
  std::string first_bytes_;
  std::shared_ptr<ServerCore> core_;
  bool stopping_ = false;
  std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
  asio::steady_timer wake_;          // the writer waits on it; cancelled when there is work
  asio::steady_timer writer_ended_;  // the reader waits on it; cancelled as the writer ends
  asio::steady_timer idle_timer_;
  bool wake_pending_ = false;
  bool reader_done_ = false;
  bool writer_done_ = false;
  bool goaway_sent_ = false;
  Clock::time_point first_header_due_;
  bool had_request_ = false;                        // a request's header has been complete
  Clock::time_point last_activity_ = Clock::now();  // bytes from the peer
  Clock::time_point last_progress_ = Clock::now();  // a request begun, body bytes in or out
  std::size_t running_ = 0;                         // handlers under way
  std::size_t unsent_ = 0;  // bytes of answers held, not yet handed to nghttp2
  std::deque<std::int32_t> waiting_;
  // Last, so it goes first: its data sources point into `streams_`.
  SessionPtr session_;
};

int Http2Session::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Http2Session*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto s = std::make_unique<Stream>();
  s->id = frame->hd.stream_id;
  self->streams_[s->id] = std::move(s);
  return 0;
}

int Http2Session::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                            std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                            std::uint8_t, void* user) {
  auto* self = static_cast<Http2Session*>(user);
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

int Http2Session::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Http2Session*>(user);
  auto it = self->streams_.find(frame->hd.stream_id);
  if (it == self->streams_.end()) return 0;
  Stream& s = *it->second;
  const bool end_stream = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
  if (frame->hd.type == NGHTTP2_HEADERS && (frame->hd.flags & NGHTTP2_FLAG_END_HEADERS) &&
      !s.routed) {
    self->route(s, end_stream);
  } else if ((frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) && end_stream &&
             !s.responded) {
    self->dispatch(s);
  }
  return 0;
}

int Http2Session::on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                                const std::uint8_t* data, std::size_t len, void* user) {
  auto* self = static_cast<Http2Session*>(user);
  auto it = self->streams_.find(stream_id);
  if (it == self->streams_.end()) return 0;
  Stream& s = *it->second;
  if (s.responded || !s.routed || !s.match.endpoint || !s.match.endpoint->reads_json_body) return 0;
  // A body sent without a declared length (or longer than declared) is stopped at the limit.
  if (s.body.size() + len > kBodyLimit) {
    s.body.clear();
    self->respond(s, text_response(413, kBodyTooLargeText));
    return 0;
  }
  s.body.append(reinterpret_cast<const char*>(data), len);
  self->last_progress_ = Clock::now();
  return 0;
}

int Http2Session::on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                                  void* user) {
  auto* self = static_cast<Http2Session*>(user);
  const auto it = self->streams_.find(stream_id);
  if (it == self->streams_.end()) return 0;
  // A reset stream's answer goes with it, and its place in line (skipped when its turn comes).
  self->release_answer(*it->second);
  self->streams_.erase(it);
  return 0;
}

ssize_t Http2Session::read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf,
                                std::size_t length, std::uint32_t* flags,
                                nghttp2_data_source* source, void* user) {
  auto* self = static_cast<Http2Session*>(user);
  auto* s = static_cast<Stream*>(source->ptr);
  const std::size_t n = std::min(length, s->out_body.size() - s->out_offset);
  std::memcpy(buf, s->out_body.data() + s->out_offset, n);
  s->out_offset += n;
  if (n > 0) self->last_progress_ = Clock::now();
  if (s->out_offset == s->out_body.size()) {
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    self->release_answer(*s);
  }
  return static_cast<ssize_t>(n);
}

void Http2Session::release_answer(Stream& s) {
  unsent_ -= s.out_body.size();
  s.out_body = std::string();
  s.out_offset = 0;
}

void Http2Session::route(Stream& s, bool end_stream) {
  s.routed = true;
  had_request_ = true;
  last_progress_ = Clock::now();
  Admission admission =
      admit(core_->router(), s.method, s.target, s.headers, declared_length(s.headers));
  s.match = std::move(admission.match);
  if (admission.refusal) return respond(s, *admission.refusal);
  if (admission.expects_continue && !end_stream) {
    const nghttp2_nv nv{(std::uint8_t*)":status", (std::uint8_t*)"100", 7, 3, NGHTTP2_NV_FLAG_NONE};
    nghttp2_submit_headers(session_.get(), NGHTTP2_FLAG_NONE, s.id, nullptr, &nv, 1, nullptr);
  }
  if (end_stream) dispatch(s);
}

void Http2Session::dispatch(Stream& s) {
  if (s.responded || s.waiting || !s.routed || s.match.kind != Router::Match::Found) return;
  if (!may_start()) {
    s.waiting = true;
    waiting_.push_back(s.id);
    return;
  }
  start(s);
}

bool Http2Session::may_start() const {
  const ServerOptions& opt = core_->options();
  return running_ < opt.stream_handlers_per_connection &&
         unsent_ < opt.unsent_budget_per_connection;
}

// Called whenever a handler ends or an answer leaves: the next in line get their turn.
void Http2Session::start_waiting() {
  if (reader_done_ || writer_done_) return;  // nobody to answer any more
  while (!waiting_.empty() && may_start()) {
    const std::int32_t id = waiting_.front();
    waiting_.pop_front();
    const auto it = streams_.find(id);
    if (it == streams_.end()) continue;  // reset while it waited
    it->second->waiting = false;
    start(*it->second);
  }
}

void Http2Session::start(Stream& s) {
  s.responded = true;  // answered by the handler from here on
  ++running_;
  RequestInput input;
  input.headers = s.headers;
  input.query = query_of(s.target);
  input.captured = s.match.captured;
  input.body = std::move(s.body);
  const Endpoint* endpoint = s.match.endpoint;
  const std::int32_t id = s.id;
  auto self = shared_from_this();
  // Streams run side by side: the handler runs off the connection's strand.
  asio::co_spawn(core_->io(), run_endpoint(*endpoint, std::move(input)),
                 [self, id](std::exception_ptr, Response response) {
                   asio::post(self->socket_.get_executor(),
                              [self, id, r = std::move(response)]() mutable {
                                --self->running_;
                                auto it = self->streams_.find(id);
                                if (it != self->streams_.end()) {  // else the peer reset the stream
                                  it->second->responded = false;
                                  self->respond(*it->second, std::move(r));
                                }
                                self->start_waiting();
                              });
                 });
}

void Http2Session::respond(Stream& s, Response response) {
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
  if (!head) s.out_body = std::move(response.body);
  s.out_offset = 0;
  // Held from here until nghttp2 has taken the last byte or the stream is gone.
  if (unsent_ == 0) last_progress_ = Clock::now();
  unsent_ += s.out_body.size();
  nghttp2_data_provider provider{};
  provider.source.ptr = &s;
  provider.read_callback = &Http2Session::read_body;
  nghttp2_submit_response(session_.get(), s.id, nva.data(), nva.size(),
                          s.out_body.empty() ? nullptr : &provider);
  wake_writer();
}

void Http2Session::goaway() {
  if (goaway_sent_ || !session_) return;
  goaway_sent_ = true;
  nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE,
                        nghttp2_session_get_last_proc_stream_id(session_.get()), NGHTTP2_NO_ERROR,
                        nullptr, 0);
  wake_writer();
}

void Http2Session::wake_writer() {
  wake_pending_ = true;
  wake_.cancel();
}

bool Http2Session::open_session() {
  nghttp2_session_callbacks* raw_callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&raw_callbacks) != 0) return false;
  const std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> callbacks(raw_callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), &on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), &on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), &on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), &on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), &on_stream_close);
  nghttp2_session* raw_session = nullptr;
  if (nghttp2_session_server_new(&raw_session, callbacks.get(), this) != 0) return false;
  session_.reset(raw_session);
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams}};
  nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings, 1);
  return true;
}

awaitable<void> Http2Session::writer() {
  auto self = shared_from_this();
  std::string out;
  for (;;) {
    out.clear();
    while (out.size() < kWriteBatch) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
      if (n <= 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    // Answers handed over may have made room for requests in line.
    start_waiting();
    if (!out.empty()) {
      error_code ec;
      co_await asio::async_write(socket_, asio::buffer(out), ec_token(ec));
      if (ec) break;
      continue;
    }
    if (reader_done_) break;
    if (!nghttp2_session_want_read(session_.get()) && !nghttp2_session_want_write(session_.get()))
      break;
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
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  idle_timer_.cancel();
  writer_ended_.cancel();
}

// The connection's clock: GOAWAY for a connection whose first request's header is not complete
// in time, or that has had no stream for the idle time; the end for one whose transfers have
// made no progress for the transfer time (a peer that stops reading, or stops sending a body).
awaitable<void> Http2Session::watch() {
  auto self = shared_from_this();
  const ServerOptions& opt = core_->options();
  while (!writer_done_) {
    const auto now = Clock::now();
    Clock::time_point due;
    // A stalled transfer, or a header begun and never finished, holds a stream: no GOAWAY
    // ends that gracefully.
    bool close_outright = false;
    if (!had_request_) {
      due = first_header_due_;
      close_outright = !streams_.empty();
    } else if (streams_.empty()) {
      due = last_activity_ + opt.idle_timeout;
    } else if (running_ == 0) {
      due = last_progress_ + opt.transfer_timeout;
      close_outright = true;
    } else {
      due = now + opt.transfer_timeout;  // a handler is at work: look again later
    }
    if (now >= due) {
      if (!close_outright) {
        goaway();
        break;
      }
      error_code ignored;
      socket_.cancel(ignored);
      socket_.close(ignored);
      break;
    }
    idle_timer_.expires_at(due);
    error_code ec;
    co_await idle_timer_.async_wait(ec_token(ec));
  }
}

awaitable<void> Http2Session::run() {
  if (!open_session()) co_return;
  if (stopping_) goaway();
  auto self = shared_from_this();
  // The bytes already read, preface included.
  const ssize_t taken = nghttp2_session_mem_recv(
      session_.get(), reinterpret_cast<const std::uint8_t*>(first_bytes_.data()),
      first_bytes_.size());
  first_bytes_ = std::string();
  if (taken < 0) co_return;
  auto ex = socket_.get_executor();
  asio::co_spawn(
      ex, [self] { return self->writer(); }, asio::detached);
  asio::co_spawn(
      ex, [self] { return self->watch(); }, asio::detached);
  wake_writer();
  std::array<std::uint8_t, 16384> chunk;
  for (;;) {
    error_code ec;
    const std::size_t n = co_await socket_.async_read_some(asio::buffer(chunk), ec_token(ec));
    if (ec) break;
    last_activity_ = Clock::now();
    if (nghttp2_session_mem_recv(session_.get(), chunk.data(), n) < 0) break;
    wake_writer();
  }
  reader_done_ = true;
  wake_writer();
  // The session goes away with this object: wait until the writer is done with it.
  if (!writer_done_) {
    writer_ended_.expires_at(asio::steady_timer::time_point::max());
    error_code ec;
    co_await writer_ended_.async_wait(ec_token(ec));
  }
  idle_timer_.cancel();
}

}  // namespace

std::shared_ptr<ProtocolSession> make_http2_session(
    tcp::socket socket, std::string first_bytes, std::shared_ptr<ServerCore> core,
    std::chrono::steady_clock::time_point first_header_due) {
  return std::make_shared<Http2Session>(std::move(socket), std::move(first_bytes), std::move(core),
                                        first_header_due);
}

}  // namespace remote::http_detail
