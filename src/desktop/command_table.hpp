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
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json_fwd.hpp"
#include "common/result.hpp"
#include "desktop/bridge_types.hpp"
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

// The page reads a command's answer as the JSON its C++ type writes: texts, numbers and flags as
// themselves, nothing (void) and absent optionals as null, lists as arrays, records as objects.
template <class T>
CommandReply reply_of(const common::Result<T>& result) {
  if (!result) return common::fail(result.error());
  if constexpr (std::is_void_v<T>)
    return std::string("null");
  else
    return common::json::compact(common::json::value_of(*result));
}

// A reply slot that answers with a T, or with the text that rejects the call.
template <class T>
class Answer {
 public:
  explicit Answer(Reply reply) : reply_(std::move(reply)) {}
  void send(const common::Result<T>& result) { reply_.send(reply_of(result)); }
  Reply into_reply() && { return std::move(reply_); }

 private:
  Reply reply_;
};

// The arguments of a command that takes none.
struct NoArgs {
  static constexpr std::tuple<> fields{};
};

enum class ExecutionKind { MainThread, Task, Job };

namespace detail {

// What a body answers: the T of a common::Result<T>, or its own type.
template <class R>
struct answer_of {
  using type = R;
};
template <class T>
struct answer_of<common::Result<T>> {
  using type = T;
};
template <class Body, class Args>
using answer_t = typename answer_of<std::invoke_result_t<Body&, Args>>::type;

template <class T, class Body, class... In>
CommandReply run_body(Body& body, In&&... in) {
  if constexpr (std::is_void_v<std::invoke_result_t<Body&, In...>>) {
    body(std::forward<In>(in)...);
    return reply_of(common::Result<void>());
  } else {
    return reply_of(common::Result<T>(body(std::forward<In>(in)...)));
  }
}

}  // namespace detail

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
  CommandTable(Platform& platform, common::Runtime& runtime, std::vector<std::string> process_args);
  // Rows hold references to the table: it stays where it was built.
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // One call, on the main thread. False when `name` is not a command, compared byte for byte;
  // `reply` is then left untouched for the shell's own rejection (unknown_command_text).
  bool dispatch(std::string_view name, std::string args_json, ReplyFn& reply);

  std::optional<ExecutionKind> kind_of(std::string_view name) const;
  std::vector<std::string> names() const;
  // The types of a row registered with its argument record (below); null for the rows that
  // read their arguments themselves, which the page's typed bridge cannot declare.
  const CommandSignature* signature(std::string_view name) const;

  void add_main(std::string name, MainBody body);
  void add_main_deferred(std::string name, DeferredMainBody body);
  void add_task(std::string name, TaskBody body);
  void add_job(std::string name, JobDecoder decode);

  // The same rows for commands whose arguments form an argument record `Args`
  // (CommandArguments::decode; NoArgs for none): the record is read first, and its failure
  // rejects the call before the body runs. The answer's type is the body's (the T of its
  // common::Result<T>, or void), or, where the body answers later, the T of its Answer<T>; the
  // row's CommandSignature is read off both.
  template <class Args, class Body>
  void add_main(std::string name, Body body) {
    add_main(name, main_body<Args>(std::move(body)));
    entries_[name].signature = command_signature<Args, detail::answer_t<Body, Args>>();
  }
  template <class Args, class T>
  void add_main_deferred(std::string name, std::function<void(Args, Answer<T>)> body) {
    add_main_deferred(name, [body = std::move(body)](const CommandArguments& a, Reply reply) {
      auto args = a.decode<Args>();
      if (!args) return reply.send(common::fail(args.error()));
      body(std::move(*args), Answer<T>(std::move(reply)));
    });
    entries_[name].signature = command_signature<Args, T>();
  }
  template <class Args, class T>
  void add_task(std::string name, std::function<void(Args, Answer<T>)> body) {
    add_task(name, [body = std::move(body)](const CommandArguments& a, Reply reply) {
      auto args = a.decode<Args>();
      if (!args) return reply.send(common::fail(args.error()));
      body(std::move(*args), Answer<T>(std::move(reply)));
    });
    entries_[name].signature = command_signature<Args, T>();
  }
  template <class Args, class Body>
  void add_job(std::string name, Body body) {
    add_job(name, job_decoder<Args>(std::move(body)));
    entries_[name].signature = command_signature<Args, detail::answer_t<Body, Args>>();
  }

  // The raw forms of typed bodies. A main body reads `Args` and runs at once.
  template <class Args, class Body>
  static MainBody main_body(Body body) {
    using T = detail::answer_t<Body, Args>;
    return [body = std::move(body)](const CommandArguments& a) mutable -> CommandReply {
      auto args = a.decode<Args>();
      if (!args) return common::fail(args.error());
      return detail::run_body<T>(body, std::move(*args));
    };
  }
  // A job decoder reads `Args` in a task; the body then runs on the blocking pool.
  template <class Args, class Body>
  static JobDecoder job_decoder(Body body) {
    using T = detail::answer_t<Body, Args>;
    return [body = std::move(body)](const CommandArguments& a) -> common::Result<JobBody> {
      auto args = a.decode<Args>();
      if (!args) return common::fail(args.error());
      return [body, args = std::move(*args)]() mutable {
        return detail::run_body<T>(body, std::move(args));
      };
    };
  }

  // Hands `body` to the blocking pool as one job and replies with its answer, or with the run
  // time's join text: a task whose body waits for seconds (a translation engine) keeps the
  // task threads free meanwhile.
  void run_job(JobBody body, Reply reply);
  template <class T, class Body>
  void run_job(Body body, Answer<T> answer) {
    run_job([body = std::move(body)]() mutable { return detail::run_body<T>(body); },
            std::move(answer).into_reply());
  }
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
    std::optional<CommandSignature> signature;
  };

  Platform& platform_;
  common::Runtime& runtime_;
  std::vector<std::string> process_args_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The shell's rejection of a name the table does not know.
std::string unknown_command_text(std::string_view name);

// Answers for the rows that read their arguments themselves.
CommandReply null_reply();
CommandReply text_reply(std::string_view text);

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
