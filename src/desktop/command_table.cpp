/*
 * Keeps the commands in a map by name and carries each call from the page to its body and the
 * answer back. `dispatch` runs a main-thread row in place; for the other kinds it posts a handler
 * to the run time, which parses the arguments there and either runs the task or decodes a job for
 * `run_job` to put on the blocking pool. Answers travel through one-shot `Reply` slots, and those
 * from other threads pass through `reply_on_main`.
 */
#include "desktop/command_table.hpp"

#include <exception>

#include "common/json.hpp"
#include "common/runtime.hpp"

namespace desktop {

Reply::~Reply() {
  // While unwinding, the code that catches the failure answers instead.
  if (fn_ && std::uncaught_exceptions() == 0)
    fn_(common::fail("the command ended without a reply"));
}

// The slot is emptied before the function is called, so a second send, or the destructor
// afterwards, finds nothing to answer.
void Reply::send(CommandReply reply) {
  if (!fn_) return;
  auto fn = std::exchange(fn_, nullptr);
  fn(std::move(reply));
}

CommandTable::CommandTable(Platform& platform, common::Runtime& runtime,
                           std::vector<std::string> process_args)
    : platform_(platform), runtime_(runtime), process_args_(std::move(process_args)) {
  add_file_commands(*this);
  add_search_commands(*this);
  add_index_commands(*this);
  add_patch_commands(*this);
  add_remote_commands(*this);
  add_translation_commands(*this);
  add_agent_commands(*this);
  add_secret_commands(*this);
  add_update_commands(*this);
  add_clipboard_commands(*this);
}

// Registering a name again replaces the whole row, its signature included, which is why the typed
// overloads set the signature after calling these raw forms.
void CommandTable::add_main(std::string name, MainBody body) {
  entries_[std::move(name)] = Entry{ExecutionKind::MainThread, std::move(body), {}, {}, {}, {}};
}

void CommandTable::add_main_deferred(std::string name, DeferredMainBody body) {
  entries_[std::move(name)] = Entry{ExecutionKind::MainThread, {}, std::move(body), {}, {}, {}};
}

void CommandTable::add_task(std::string name, TaskBody body) {
  entries_[std::move(name)] = Entry{ExecutionKind::Task, {}, {}, std::move(body), {}, {}};
}

void CommandTable::add_job(std::string name, JobDecoder decode) {
  entries_[std::move(name)] = Entry{ExecutionKind::Job, {}, {}, {}, std::move(decode), {}};
}

std::optional<ExecutionKind> CommandTable::kind_of(std::string_view name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.kind;
}

const CommandSignature* CommandTable::signature(std::string_view name) const {
  auto it = entries_.find(name);
  if (it == entries_.end() || !it->second.signature) return nullptr;
  return &*it->second.signature;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

bool CommandTable::dispatch(std::string_view name, std::string args_json, ReplyFn& reply_fn) {
  auto it = entries_.find(name);
  // Leaves before `reply_fn` is moved from, so the caller can still answer with it.
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;

  if (entry.kind == ExecutionKind::MainThread) {
    Reply reply(std::move(reply_fn));
    const CommandArguments args(std::string(name), std::move(args_json));
    if (entry.deferred)
      entry.deferred(args, std::move(reply));
    else
      reply.send(entry.main(args));
    return true;
  }

  // Off the main thread, the answer is carried back to it.
  auto shared = std::make_shared<Reply>(reply_on_main(std::move(reply_fn)));
  // The handler outlives this call, so it owns copies of the bodies, name and text; it also keeps
  // `this`, so the table must still exist when it runs.
  boost::asio::post(runtime_.io(), [this, task = entry.task, decode = entry.job, shared,
                                    command = std::string(name),
                                    text = std::move(args_json)]() mutable {
    const CommandArguments args(std::move(command), std::move(text));
    if (task) {
      // A failing task ends its own call only; the run time's worker goes on.
      try {
        // The task gets its own slot that forwards to `shared`. If it throws, that slot stays
        // silent while unwinding and the catch below answers through `shared`; had the task
        // already replied, the second send does nothing.
        task(args, Reply([shared](CommandReply answer) { shared->send(std::move(answer)); }));
      } catch (const std::exception& e) {
        shared->send(common::fail(common::task_panicked_text(common::next_task_id(), e.what())));
      } catch (...) {
        shared->send(common::fail(common::task_panicked_text(common::next_task_id(), {})));
      }
      return;
    }
    auto job = decode(args);
    if (!job) {
      shared->send(common::fail(job.error()));
      return;
    }
    // Moving the slot out leaves `shared` empty, so its destruction sends nothing.
    run_job(std::move(*job), std::move(*shared));
  });
  return true;
}

// `Reply` cannot be copied; the shared pointer makes the handler copyable, with every copy using
// the one slot.
void CommandTable::run_job(JobBody body, Reply reply) {
  // The waiting holds no thread: the pool completes the handler when the job ends.
  auto shared = std::make_shared<Reply>(std::move(reply));
  common::run_blocking(
      runtime_.blocking_pool(), std::move(body),
      [shared](CommandReply answer) { shared->send(std::move(answer)); },
      &runtime_.blocking_stopped());
}

// Captures the platform rather than the table, so the slot itself does not depend on the table.
Reply CommandTable::reply_on_main(ReplyFn fn) {
  return Reply([&platform = platform_, fn = std::move(fn)](CommandReply answer) {
    platform.run_on_main([fn, answer = std::move(answer)]() mutable { fn(std::move(answer)); });
  });
}

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

CommandReply null_reply() { return std::string("null"); }

// The text becomes a quoted JSON string: a"b is sent as "a\"b".
CommandReply text_reply(std::string_view text) {
  return common::json::compact(common::json::OrderedValue(std::string(text)));
}

}  // namespace desktop
