// The command table: the native end of the page's only channel. The shell hands each call to
// `dispatch` on the main thread with the command's name, its argument object as JSON text and a
// one-shot reply; the table decodes the arguments in the command's order, runs the body where
// its kind says, and replies once with the result as JSON text or with an error text.
//
//   main thread  decoded and run inside `dispatch`, replied before it returns (or, for the
//                dialogs, later on the main thread: the body keeps the reply slot)
//   task         a task on the run time decodes and runs the body, which replies when done
//   job          a task decodes, hands the body to the blocking pool as one job and awaits it;
//                a job that cannot be joined rejects with the run time's join text
//
// Task and job replies travel to the main thread through the platform and arrive in the order
// in which they finish. The table keeps no state between calls and takes no locks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_fwd.hpp"
#include "common/result.hpp"
#include "desktop/command_arguments.hpp"
#include "desktop/platform.hpp"

namespace common {
class Runtime;
}

namespace desktop {

// A call's answer: the result as JSON text, or the text that rejects the call.
using CommandReply = common::Result<std::string>;
using ReplyFn = std::function<void(CommandReply)>;

// A one-shot reply slot. A slot dropped without a reply rejects its call, so the page never
// waits forever.
class Reply {
 public:
  explicit Reply(ReplyFn fn) : fn_(std::move(fn)) {}
  Reply(Reply&& other) noexcept : fn_(std::exchange(other.fn_, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;
  ~Reply();
  void send(CommandReply reply);
  // The function, which the slot no longer answers through.
  ReplyFn release() { return std::exchange(fn_, nullptr); }

 private:
  ReplyFn fn_;
};

enum class ExecutionKind { MainThread, Task, Job };

class CommandTable {
 public:
  using MainBody = std::function<CommandReply(const CommandArguments&)>;
  using JobBody = std::function<CommandReply()>;
  using JobDecoder = std::function<common::Result<JobBody>(const CommandArguments&)>;
  // Runs on a worker thread of the run time; replies (now or later) through the slot.
  using TaskBody = std::function<void(const CommandArguments&, Reply)>;
  // Runs inside `dispatch` on the main thread and replies later, on the main thread, through
  // the slot it keeps (a dialog's answer).
  using DeferredMainBody = std::function<void(const CommandArguments&, Reply)>;

  // Installs every command whose body is built. `process_args` feed get_cli_args.
  CommandTable(Platform& platform, common::Runtime& runtime,
               std::vector<std::string> process_args);
  // Rows hold references to the table: it stays where it was built.
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // One call, on the main thread. False when `name` is not a command, compared byte for byte;
  // `reply` is then left untouched for the shell's own rejection (unknown_command_text).
  bool dispatch(std::string_view name, std::string args_json, ReplyFn& reply);

  std::optional<ExecutionKind> kind_of(std::string_view name) const;
  std::vector<std::string> names() const;

  void add_main(std::string name, MainBody body);
  void add_main_deferred(std::string name, DeferredMainBody body);
  void add_task(std::string name, TaskBody body);
  void add_job(std::string name, JobDecoder decode);

  // The same rows for commands whose arguments form an argument record `Args`
  // (CommandArguments::decode): the record is read first, and its failure rejects the call
  // before the body runs.
  template <class Args>
  void add_main(std::string name, std::function<CommandReply(Args)> body) {
    add_main(std::move(name), [body = std::move(body)](const CommandArguments& a) -> CommandReply {
      auto args = a.decode<Args>();
      if (!args) return common::fail(args.error());
      return body(std::move(*args));
    });
  }
  template <class Args>
  void add_task(std::string name, std::function<void(Args, Reply)> body) {
    add_task(std::move(name), [body = std::move(body)](const CommandArguments& a, Reply reply) {
      auto args = a.decode<Args>();
      if (!args) return reply.send(common::fail(args.error()));
      body(std::move(*args), std::move(reply));
    });
  }
  template <class Args>
  void add_job(std::string name, std::function<CommandReply(Args)> body) {
    add_job(std::move(name), [body = std::move(body)](const CommandArguments& a)
                                 -> common::Result<JobBody> {
      auto args = a.decode<Args>();
      if (!args) return common::fail(args.error());
      return [body, args = std::move(*args)]() mutable { return body(std::move(args)); };
    });
  }

  // Hands `body` to the blocking pool as one job and replies with its answer, or with the run
  // time's join text: a task whose body waits for seconds (a translation engine) keeps the
  // task threads free meanwhile.
  void run_job(JobBody body, Reply reply);
  // A slot whose answer, given on any thread, reaches `fn` on the main thread.
  Reply reply_on_main(ReplyFn fn);

  Platform& platform() { return platform_; }
  common::Runtime& runtime() { return runtime_; }
  const std::vector<std::string>& process_args() const { return process_args_; }

 private:
  struct Entry {
    ExecutionKind kind;
    MainBody main;
    DeferredMainBody deferred;
    TaskBody task;
    JobDecoder job;
  };

  Platform& platform_;
  common::Runtime& runtime_;
  std::vector<std::string> process_args_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The shell's rejection of a name the table does not know.
std::string unknown_command_text(std::string_view name);

// Result helpers for command bodies.
CommandReply json_reply(const common::json::OrderedValue& value);
CommandReply null_reply();
CommandReply text_reply(std::string_view text);
CommandReply optional_text_reply(const std::optional<std::string>& text);

template <class T>
CommandReply record_reply(const common::Result<T>& result) {
  if (!result) return common::fail(result.error());
  if constexpr (std::is_void_v<T>) return null_reply();
  else return json_reply(common::json::to_json(*result));
}

// The rows of each module, installed by the constructor. Modules whose bodies come later add
// their own `add_..._commands` here and a call in the constructor.
void add_file_commands(CommandTable& table);
void add_search_commands(CommandTable& table);
void add_index_commands(CommandTable& table);
void add_patch_commands(CommandTable& table);
void add_remote_commands(CommandTable& table);
void add_translation_commands(CommandTable& table);
void add_agent_commands(CommandTable& table);
void add_secret_commands(CommandTable& table);
void add_update_commands(CommandTable& table);
void add_clipboard_commands(CommandTable& table);

}  // namespace desktop
