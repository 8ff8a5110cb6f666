/*
 * Runs `codex app-server` as a child process and holds one JSON-RPC conversation with it over its
 * pipes. `run` probes the binary, spawns it and lets Session start a reader thread for each output
 * stream; both feed one LineChannel, which Exchange drains on the calling thread. Exchange sends
 * initialize, account/read, thread/start, turn/start and thread/read in that order, because the
 * turn and the final read need the thread id. One deadline covers the whole conversation, and
 * messages that arrive out of turn are answered if they are requests and kept as raw events within
 * limits.
 */
#include "codex_app_server/client.hpp"

#include <signal.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/io_error.hpp"
#include "common/json.hpp"
#include "common/line_reader.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"

namespace codex_app_server {

using common::fail;
using common::Result;
using common::json::Value;
using common::process::Child;
using common::process::Clock;
using common::process::Command;
using common::process::Stdio;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kBaseInstructions =
    "You are running inside Velmora. Treat the provided context pack as the only source "
    "material. Do not write files directly. If edits are needed, return a patch proposal in "
    "JSON with operation, path, content or new_path, and reason so Velmora can show a diff and "
    "require human approval.";

// Fixed ids are enough because each request is sent once per agent process. Replies are matched by
// these strings.
constexpr std::string_view kInitializeId = "velmora-initialize";
constexpr std::string_view kAccountId = "velmora-account";
constexpr std::string_view kThreadStartId = "velmora-thread-start";
constexpr std::string_view kTurnStartId = "velmora-turn-start";
constexpr std::string_view kThreadReadId = "velmora-thread-read";

// The member at a path of object keys, or null when any step is missing.
const Value* at(const Value& value, std::initializer_list<std::string_view> keys) {
  // The result points into `value`, which has to outlive it. A member that holds JSON null is
  // found and returned, so only a missing step gives a null pointer; an empty path gives `value`
  // itself.
  const Value* current = &value;
  for (auto key : keys) {
    if (!current->is_object()) return nullptr;
    auto it = current->find(key);
    if (it == current->end()) return nullptr;
    current = &*it;
  }
  return current;
}

const std::string* string_at(const Value& value, std::initializer_list<std::string_view> keys) {
  const Value* found = at(value, keys);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// The error member of a JSON-RPC error reply, if the message is one.
const Value* error_of(const Value& reply) {
  const Value* error = at(reply, {"error"});
  // A reply with `"error": null` counts as a success.
  return error && !error->is_null() ? error : nullptr;
}

std::string error_message(const Value& error) {
  if (const std::string* message = string_at(error, {"message"})) return *message;
  // Without a text message the whole error object is shown, so its code and data are not lost.
  return common::json::compact(error);
}

// Cuts at most `max` bytes without splitting a UTF-8 sequence.
void cap_text(std::string& text, std::size_t max) {
  if (text.size() <= max) return;
  // `text[cut]` is the first byte to be dropped; if it is a continuation byte, the cut would split
  // a character, so it moves back. Example: "aé" is 61 C3 A9; with `max` 2 the cut starts at A9,
  // steps to C3 and stops, leaving "a".
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

// ---------------------------------------------------------------------------------------------
// Line channel: both reader threads feed it, the run drains it.

struct AppServerLine {
  // The last two kinds carry no text. StdoutOverlong is followed by StdoutEnded from the same
  // reader. The end of stderr is not reported, since the run does not depend on it.
  enum Kind { Stdout, Stderr, StdoutEnded, StdoutOverlong } kind;
  std::string text;
};

// A queue without a size limit: `push` does not wait for the run to catch up, so the readers keep
// emptying the pipes and the agent does not stall on a full one. Lines of one stream keep their
// order; between stdout and stderr only the order of arrival holds.
class LineChannel {
 public:
  void push(AppServerLine item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    // Notified after the lock is released, so the woken thread does not run straight into it. One
    // thread pops, so waking one is enough.
    ready_.notify_one();
  }

  std::optional<AppServerLine> pop_for(Clock::duration wait) {
    std::unique_lock lock(mutex_);
    // The predicate covers wakeups without an item and items pushed before the wait began. Even a
    // wait of zero returns an item that is already queued.
    if (!ready_.wait_for(lock, wait, [&] { return !items_.empty(); })) return std::nullopt;
    AppServerLine item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<AppServerLine> items_;
};

// Reads one stream of the agent line by line until end of file, a read error, a line that is
// not UTF-8, or the run's stop signal (the stop pipe becoming readable). An overlong line ends
// stdout; on stderr, a log, it is skipped.
void read_lines(common::UniqueFd fd, int stop_fd, bool is_stdout, LineChannel& channel) {
  // The line reader gets only the descriptor number; `fd` owns the pipe end and has to stay alive
  // for the whole loop.
  common::LineReader reader(fd.get(), kMaxLineBytes, stop_fd);
  for (;;) {
    auto line = reader.next();
    // A read error, the end of the stream and the stop signal are treated alike; the run learns
    // the cause, if there is one, from the agent's exit status.
    if (!line || !*line) break;
    if ((*line)->too_long) {
      if (!is_stdout) continue;
      channel.push({AppServerLine::StdoutOverlong, {}});
      break;
    }
    if (!common::is_valid_utf8((*line)->text)) break;
    channel.push(
        {is_stdout ? AppServerLine::Stdout : AppServerLine::Stderr, std::move((*line)->text)});
  }
  // Each `break` above leads here, so the run is told that no more stdout lines will come,
  // whatever the reason.
  if (is_stdout) channel.push({AppServerLine::StdoutEnded, {}});
  // `fd` closes here.
}

// The agent process and its two readers. Dropping it ends all three.
class Session {
 public:
  explicit Session(Child child) : child_(std::move(child)) {}
  // The reader threads hold a reference to `channel_`, so a session has to stay at one address.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // An early return in `run` also ends the process and joins the threads.
  ~Session() { finish(); }

  Result<void> start_readers() {
    int p[2];
    // Nothing is written to this pipe: closing its write end makes the read end readable, and that
    // is the stop signal. O_CLOEXEC keeps programs started later from inheriting the write end,
    // which would hold the signal back.
    if (pipe2(p, O_CLOEXEC) != 0) return fail(common::last_io_error_text());
    stop_read_.reset(p[0]);
    stop_write_.reset(p[1]);
    try {
      // Each thread takes ownership of its pipe end but only borrows the stop descriptor, which
      // must stay open until both are joined.
      readers_.emplace_back(read_lines, std::move(child_.stdout_pipe()), stop_read_.get(), true,
                            std::ref(channel_));
      readers_.emplace_back(read_lines, std::move(child_.stderr_pipe()), stop_read_.get(), false,
                            std::ref(channel_));
    } catch (const std::system_error& e) {
      // If the second thread cannot start, the first is already running and listed in `readers_`,
      // so finish() still stops and joins it.
      return fail(std::string("failed to start codex app-server reader: ") +
                  common::io_error_text(e.code()));
    }
    return {};
  }

  // Kills the agent's group, reaps it, then stops and joins the readers.
  void finish() {
    // `run` calls this before returning and the destructor calls it again; the second call does
    // nothing.
    if (finished_) return;
    finished_ = true;
    child_.stdin_pipe().reset();
    (void)child_.kill_and_reap();
    stop_write_.reset();  // wakes readers still blocked on a pipe someone else holds open
    for (auto& reader : readers_)
      if (reader.joinable()) reader.join();
    // Closed only after the joins: a reader still using the number could otherwise end up watching
    // an unrelated descriptor that was given the same one.
    stop_read_.reset();
  }

  Child& child() { return child_; }
  LineChannel& channel() { return channel_; }

 private:
  Child child_;
  LineChannel channel_;
  common::UniqueFd stop_read_, stop_write_;
  std::vector<std::thread> readers_;
  bool finished_ = false;
};

// ---------------------------------------------------------------------------------------------
// The exchange

class Exchange {
 public:
  // The clock starts here, after the probe and the spawn, so neither uses up the limit.
  Exchange(Session& session, std::chrono::milliseconds limit)
      : session_(session), start_(Clock::now()), limit_(limit) {}

  // Meant for one call per object: the response moves the collected events out, and the clock is
  // not restarted.
  Result<CodexAssistantRunResponse> run_protocol(const CodexAssistantRunRequest& request);

 private:
  Clock::time_point deadline() const { return start_ + limit_; }
  bool expired() const { return Clock::now() - start_ >= limit_; }

  Result<void> send(const Value& message) {
    std::string line = common::json::compact(message);
    line += '\n';
    // The write is bound by the same deadline as the waits, so an agent that stops reading its
    // input is covered too.
    return common::process::write_all(session_.child().stdin_pipe().get(), line, deadline());
  }

  Result<std::optional<Value>> recv();
  Result<Value> wait_for_id(std::string_view id);
  // wait_for_id, refusing an error reply with the method and its message.
  Result<Value> await_reply(std::string_view id, std::string_view method);
  // A message nobody waits for: answered when it is a request, kept in raw_events.
  Result<void> take_unawaited(Value message);
  void record(Value message);

  // Builds the outcomes that still carry the ids and events gathered so far. Failures returned
  // through `fail` carry only their text.
  CodexAssistantRunResponse response(bool ok, std::string text,
                                     std::optional<std::string_view> error) {
    CodexAssistantRunResponse out;
    out.ok = ok;
    out.thread_id = thread_id_;
    out.turn_id = turn_id_;
    out.result_text = std::move(text);
    out.raw_events = std::move(raw_events_);
    if (error) out.error = std::string(*error);
    return out;
  }

  Session& session_;
  Clock::time_point start_;
  std::chrono::milliseconds limit_;
  bool stdout_ended_ = false;
  // Length of the raw line behind the message recv() returned last. `record` charges it to the
  // byte limit, so a message has to be recorded before the next recv().
  std::size_t last_line_bytes_ = 0;
  std::vector<Value> raw_events_;
  std::size_t raw_event_bytes_ = 0;
  std::optional<std::string> thread_id_;
  std::optional<std::string> turn_id_;
};

Result<std::optional<Value>> Exchange::recv() {
  // Has three outcomes: an error ends the run, an empty optional means nothing to handle yet, and
  // a value is one message. Callers loop on empty and check the time themselves. Past the deadline
  // the wait is zero, not negative.
  const auto left = std::max(deadline() - Clock::now(), Clock::duration::zero());
  // Once stdout has ended only the agent's exit is awaited: look for it often.
  const Clock::duration slice = stdout_ended_ ? Clock::duration(20ms) : Clock::duration(500ms);
  // The shorter wait wins: with 300 ms left and a slice of 500 ms, it waits 300 ms.
  auto item = session_.channel().pop_for(std::min(left, slice));
  if (!item) {
    // Reaping a finished agent also takes down its group, so pipes a grandchild held close.
    auto status = session_.child().try_wait();
    // An exit is reported only when stdout has ended and the queue is empty, so lines the agent
    // wrote before exiting are handled first.
    if (stdout_ended_ && status && *status)
      return fail("codex app-server exited early: " + (*status)->text());
    return std::optional<Value>{};
  }
  switch (item->kind) {
    case AppServerLine::StdoutEnded:
      // Not a failure yet: the next rounds look for the exit status to report. An agent that
      // closes stdout but keeps running is waited for until the deadline.
      stdout_ended_ = true;
      return std::optional<Value>{};
    case AppServerLine::StdoutOverlong:
      return fail("codex app-server sent a line longer than " + std::to_string(kMaxLineBytes) +
                  " bytes");
    case AppServerLine::Stdout: {
      std::string error;
      auto value = common::json::parse_single_value(item->text, &error);
      // Stdout must carry nothing but JSON, so one stray line of plain text ends the run, with
      // that line quoted in the error.
      if (!value) return fail("invalid app-server JSON: " + error + ": " + item->text);
      last_line_bytes_ = item->text.size();
      return std::optional<Value>(std::move(*value));
    }
    case AppServerLine::Stderr:
      // Stderr is a log, and only lines with exactly this text, without spaces around the colon,
      // are kept. They are wrapped as `{"stderr": ...}`, which has neither id nor method, so they
      // end up among the raw events and match no wait.
      if (item->text.find(R"("level":"ERROR")") == std::string::npos) return std::optional<Value>{};
      // The size is taken before the next line moves the text away.
      last_line_bytes_ = item->text.size();
      return std::optional<Value>(Value::object({{"stderr", std::move(item->text)}}));
  }
  return std::optional<Value>{};
}

Result<Value> Exchange::wait_for_id(std::string_view id) {
  for (;;) {
    // Checked on each round, so a steady stream of other messages cannot stretch the wait. Running
    // out of time here fails the run, while the turn loop in run_protocol answers with a response.
    if (expired()) return fail("timed out waiting for JSON-RPC id " + std::string(id));
    auto message = recv();
    if (!message) return fail(message.error());
    if (!*message) continue;
    const std::string* got = string_at(**message, {"id"});
    // An error reply matches as well; telling it from a result is left to the caller. A numeric id
    // never matches.
    if (got && *got == id) return std::move(**message);
    if (auto taken = take_unawaited(std::move(**message)); !taken) return fail(taken.error());
  }
}

Result<Value> Exchange::await_reply(std::string_view id, std::string_view method) {
  auto reply = wait_for_id(id);
  if (!reply) return reply;
  if (const Value* error = error_of(*reply))
    return fail(std::string(method) + " failed: " + error_message(*error));
  return reply;
}

Result<void> Exchange::take_unawaited(Value message) {
  // A request from the agent is answered before it is recorded, because an agent left without an
  // answer could hold up its turn. Replies and notifications yield no answer and are only
  // recorded.
  if (auto answer = reply_to_agent_request(message)) {
    if (auto sent = send(*answer); !sent) return sent;
  }
  record(std::move(message));
  return {};
}

void Exchange::record(Value message) {
  // Beyond either limit a message is dropped silently and the run goes on. One that is too large
  // for the remaining bytes is skipped, but a later, smaller one may still fit.
  if (raw_events_.size() >= kMaxRawEvents) return;
  if (raw_event_bytes_ + last_line_bytes_ > kMaxRawEventBytes) return;
  raw_event_bytes_ += last_line_bytes_;
  raw_events_.push_back(std::move(message));
}

Result<CodexAssistantRunResponse> Exchange::run_protocol(const CodexAssistantRunRequest& request) {
  if (auto sent = send(build_initialize_request()); !sent) return fail(sent.error());
  // A notification has no id and gets no reply; the wait below is for the initialize request sent
  // before it.
  if (auto sent = send(Value::object({{"method", "initialized"}, {"params", Value::object()}}));
      !sent)
    return fail(sent.error());
  if (auto reply = await_reply(kInitializeId, "initialize"); !reply) return fail(reply.error());

  if (auto sent = send(Value::object(
          {{"id", kAccountId}, {"method", "account/read"}, {"params", Value::object()}}));
      !sent)
    return fail(sent.error());
  // wait_for_id is used instead of await_reply on purpose of the outcome: an error reply has no
  // "result", so it too becomes the unauthenticated response below and not a failed run.
  auto account = wait_for_id(kAccountId);
  if (!account) return fail(account.error());
  const Value* result = at(*account, {"result"});
  if (!result || !result->is_object() || !result->contains("account"))
    return response(false, "Codex account is not authenticated.", kUnauthenticatedError);

  if (auto sent = send(build_thread_start_request(request)); !sent) return fail(sent.error());
  auto thread = await_reply(kThreadStartId, "thread/start");
  if (!thread) return fail(thread.error());
  const std::string* thread_id = string_at(*thread, {"result", "thread", "id"});
  if (!thread_id) return fail("thread/start did not return thread.id");
  // Copied because `thread_id` points into the reply; from here on responses also carry the thread
  // id.
  thread_id_ = *thread_id;

  if (auto sent = send(build_turn_start_request(*thread_id_, build_turn_prompt(request))); !sent)
    return fail(sent.error());
  // The reply to turn/start and the events of the turn share one loop, since they may arrive
  // interleaved. The end of the turn is accepted even before that reply, in which case `turn_id_`
  // stays empty.
  for (;;) {
    // A timeout here keeps the thread id and the events so far, which a plain failure would lose.
    if (expired())
      return response(false, "Timed out waiting for Codex turn completion.", kTimeoutError);
    auto message = recv();
    if (!message) return fail(message.error());
    if (!*message) continue;
    Value& m = **message;
    const std::string* id = string_at(m, {"id"});
    if (id && *id == kTurnStartId) {
      // An error reply means no turn runs, so no end of turn would ever come.
      if (const Value* error = error_of(m))
        return fail("turn/start failed: " + error_message(*error));
      const std::string* turn_id = string_at(m, {"result", "turn", "id"});
      turn_id_ = turn_id ? std::optional<std::string>(*turn_id) : std::nullopt;
      record(std::move(m));
      continue;
    }
    // These pointers reach into `m`, so they are tested before `m` is moved into the record.
    const std::string* method = string_at(m, {"method"});
    const std::string* status = string_at(m, {"params", "status", "type"});
    // Either signal ends the turn: "turn/completed", or a thread status whose type is "idle". A
    // status of another type is treated like any other message.
    if (method && (*method == "turn/completed" ||
                   (*method == "thread/status/changed" && status && *status == "idle"))) {
      record(std::move(m));
      break;
    }
    if (auto taken = take_unawaited(std::move(m)); !taken) return fail(taken.error());
  }

  // The answer is read back from the thread instead of being pieced together from events, so it
  // does not depend on the limits of `record`.
  if (auto sent = send(build_thread_read_request(*thread_id_)); !sent) return fail(sent.error());
  auto read = await_reply(kThreadReadId, "thread/read");
  if (!read) return fail(read.error());
  std::string text;
  // When no text is found, the whole reply is shown as JSON, so a successful run does not come
  // back without an answer.
  if (auto extracted = extract_text(*read))
    text = std::move(*extracted);
  else
    text = common::json::pretty(*read);
  // Needed for both branches: extract_text may overshoot the limit by part of its last piece, and
  // the JSON fallback has no limit of its own.
  cap_text(text, kMaxAnswerBytes);
  return response(true, std::move(text), std::nullopt);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public operations

CodexAssistantStatus probe(std::chrono::milliseconds limit) {
  // Runs `codex app-server --help` and judges by the exit status alone. With all three streams on
  // null, the child can neither wait for input nor block on output.
  Command command;
  command.program = "codex";
  command.args = {"app-server", "--help"};
  command.stdin_mode = Stdio::Null;
  command.stdout_mode = Stdio::Null;
  command.stderr_mode = Stdio::Null;
  command.own_process_group = true;
  auto child = Child::spawn(command);
  if (!child) return {false, "codex binary unavailable: " + child.error()};
  auto status = child->wait_until(Clock::now() + limit);
  // An error means the wait itself failed, an empty status that time ran out. In both cases the
  // child may still be running, so it is killed and reaped before returning.
  if (!status) {
    child->kill_and_reap();
    return {false, "codex app-server could not be waited for: " + status.error()};
  }
  if (!*status) {
    child->kill_and_reap();
    return {false, "codex app-server --help did not finish within " +
                       std::to_string(limit.count()) + " ms"};
  }
  if (!(*status)->success())
    return {false, "codex app-server exited with status " + (*status)->text()};
  return {true, "codex app-server is available"};
}

CodexAssistantStatus status() { return probe(kProbeLimit); }

std::chrono::milliseconds time_limit(std::optional<std::uint64_t> timeout_ms) {
  // A missing limit means two minutes. A given one is clamped: 1 becomes 5000 and 900000 becomes
  // 600000. Clamping comes before the cast, so a huge unsigned value cannot turn negative.
  if (!timeout_ms) return std::chrono::milliseconds(120000);
  return std::chrono::milliseconds(
      static_cast<std::int64_t>(std::clamp<std::uint64_t>(*timeout_ms, 5000, 600000)));
}

Result<CodexAssistantRunResponse> run(CodexAssistantRunRequest request) {
  // A missing or failing binary is reported inside a response, not as a failed Result; a spawn
  // that fails after a good probe is a failed Result.
  if (!status().available) {
    CodexAssistantRunResponse out;
    out.error = std::string(kUnavailableError);
    return out;
  }
  const auto limit = time_limit(request.timeout_ms);

  Command command;
  command.program = "codex";
  command.args = {"app-server", "--listen", "stdio://"};
  command.working_dir = std::filesystem::path(request.workspace);
  command.stdin_mode = Stdio::Pipe;
  command.stdout_mode = Stdio::Pipe;
  command.stderr_mode = Stdio::Pipe;
  command.own_process_group = true;
  auto child = Child::spawn(command);
  if (!child) return fail("failed to spawn codex app-server: " + child.error());

  // The session owns the child from here, so each return below also ends the agent.
  Session session(std::move(*child));
  if (auto started = session.start_readers(); !started) return fail(started.error());
  Exchange exchange(session, limit);
  auto result = exchange.run_protocol(request);
  session.finish();
  return result;
}

Value build_initialize_request() {
  return Value::object(
      {{"id", kInitializeId},
       {"method", "initialize"},
       {"params", Value::object({{"capabilities", Value::object({{"experimentalApi", true}})},
                                 {"clientInfo", Value::object({{"name", "velmora"},
                                                               {"title", "Velmora"},
                                                               {"version", VELMORA_VERSION}})}})}});
}

Value build_thread_start_request(const CodexAssistantRunRequest& request) {
  // These settings work together with reply_to_agent_request: the agent runs in a read-only
  // sandbox and has to ask before going further, and such approval requests are refused there.
  Value params = Value::object({{"approvalPolicy", "on-request"},
                                {"approvalsReviewer", "user"},
                                {"baseInstructions", kBaseInstructions},
                                {"cwd", request.workspace},
                                {"ephemeral", true},
                                {"sandbox", "read-only"},
                                {"serviceName", "Velmora"},
                                {"threadSource", "user"}});
  // A blank model name is left out, so the agent uses its own choice. A name with content is sent
  // as given, surrounding spaces included.
  if (request.model && !common::trim_white_space(*request.model).empty())
    params["model"] = *request.model;
  return Value::object(
      {{"id", kThreadStartId}, {"method", "thread/start"}, {"params", std::move(params)}});
}

Value build_turn_start_request(std::string_view thread_id, std::string_view turn_text) {
  Value input = Value::array({Value::object({{"text", turn_text}, {"type", "text"}})});
  return Value::object({{"id", kTurnStartId},
                        {"method", "turn/start"},
                        {"params", Value::object({{"approvalPolicy", "on-request"},
                                                  {"approvalsReviewer", "user"},
                                                  {"input", std::move(input)},
                                                  {"threadId", thread_id}})}});
}

Value build_thread_read_request(std::string_view thread_id) {
  return Value::object(
      {{"id", kThreadReadId},
       {"method", "thread/read"},
       {"params", Value::object({{"includeTurns", true}, {"threadId", thread_id}})}});
}

std::string build_turn_prompt(const CodexAssistantRunRequest& request) {
  // Example: the prompt " Fix it ", no active path and the context "ctx" give "Fix it\n\nActive
  // file: (none)\n\nctx".
  std::string text(common::trim_white_space(request.prompt));
  text += "\n\nActive file: ";
  text += request.active_path ? *request.active_path : std::string("(none)");
  text += "\n\n";
  text += common::trim_white_space(request.context_markdown);
  return text;
}

void collect_text(const Value& value, std::vector<std::string_view>& pieces) {
  // Walks the tree depth first and gathers views into `value`, which must outlive `pieces`.
  // Strings that stand directly in an array are not collected, only those under the three keys
  // below.
  if (value.is_array()) {
    for (const auto& element : value) collect_text(element, pieces);
    return;
  }
  if (!value.is_object()) return;
  // An object's own texts come before those nested in it:
  // `{"content":[{"text":"b"}],"message":"a"}` gives "a", then "b". The recursion ignores plain
  // strings, so a text is not collected twice.
  for (const char* key : {"text", "message", "content"})
    if (const std::string* s = string_at(value, {key})) pieces.push_back(*s);
  for (const auto& [key, member] : value.items()) collect_text(member, pieces);
}

std::optional<std::string> extract_text(const Value& value) {
  std::vector<std::string_view> pieces;
  collect_text(value, pieces);
  std::string joined;
  bool first = true;
  for (auto piece : pieces) {
    // Blank pieces are skipped so they leave no empty paragraphs; the others are joined untrimmed.
    if (common::trim_white_space(piece).empty()) continue;
    if (!first) joined += "\n\n";
    joined += piece;
    first = false;
    // Stops copying once the limit is passed; cutting to the exact size is left to cap_text in
    // run_protocol.
    if (joined.size() > kMaxAnswerBytes) break;
  }
  if (common::trim_white_space(joined).empty()) return std::nullopt;
  return joined;
}

std::optional<Value> reply_to_agent_request(const Value& message) {
  const std::string* method = string_at(message, {"method"});
  const Value* id = at(message, {"id"});
  // Only a message with both a method and an id is a request. A notification lacks the id and a
  // reply lacks the method, so neither is answered.
  if (!method || !id || id->is_null()) return std::nullopt;
  if (*method == "item/commandExecution/requestApproval" ||
      *method == "item/fileChange/requestApproval")
    return Value::object({{"id", *id}, {"result", Value::object({{"decision", "decline"}})}});
  // The older approval requests spell the refusal differently.
  if (*method == "execCommandApproval" || *method == "applyPatchApproval")
    return Value::object({{"id", *id}, {"result", Value::object({{"decision", "denied"}})}});
  // Other requests are refused too, with the JSON-RPC code for an unknown method. The id is echoed
  // as received, whether number or string, so the agent can match the answer.
  return Value::object(
      {{"error", Value::object({{"code", -32601}, {"message", "Method not found"}})}, {"id", *id}});
}

}  // namespace codex_app_server
