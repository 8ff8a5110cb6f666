// Child processes: spawning with pipes, process groups, waiting with deadlines, killing and
// reaping.
//
// Every descriptor made here is close-on-exec, so concurrent spawns never leak pipes into each
// other's children. A child starts with default signal dispositions and an empty signal mask
// whatever the parent had (the process entry ignores SIGPIPE; children must not inherit that).
//
// A child started with `own_process_group` leads a new group. Killing it kills the group, and
// once it has exited the rest of its group is killed before it is reaped, so nothing it started
// keeps our pipes open after it has gone. A `Child` that is dropped unreaped is killed and
// reaped, so no path leaves a zombie behind.
//
// Exit statuses read the way peers already quote them: "exit status: 1", "signal: 9 (SIGKILL)".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/unique_fd.hpp"

namespace common::process {

// The path of the running executable (the link /proc/self/exe, read once at the call).
Result<std::filesystem::path> current_executable();

using Clock = std::chrono::steady_clock;

enum class Stdio { Inherit, Null, Pipe };

struct Command {
  std::string program;              // looked up on PATH unless it contains a '/'
  std::vector<std::string> args{};  // after the program name
  std::optional<std::filesystem::path> working_dir{};
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  bool own_process_group = false;
};

class ExitStatus {
 public:
  static ExitStatus from_wait_status(int raw) { return ExitStatus(raw); }

  bool success() const;
  std::optional<int> code() const;    // normal exit
  std::optional<int> signal() const;  // killed by a signal
  // "exit status: N", "signal: N (SIGNAME)" with " (core dumped)" when it did.
  std::string text() const;

 private:
  explicit ExitStatus(int raw) : raw_(raw) {}
  int raw_ = 0;
};

class Child {
 public:
  // Starts the command. Failure: the system's text for why it could not start (a missing
  // program or working folder gives "No such file or directory (os error 2)").
  static Result<Child> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // kills and reaps a child still unreaped

  pid_t pid() const { return pid_; }
  bool reaped() const { return status_.has_value(); }
  std::optional<ExitStatus> status() const { return status_; }

  // Our ends of the pipes (empty unless that stream is Stdio::Pipe). The stdin end is
  // non-blocking: write through `write_all`.
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }

  // Sends `sig` to the child, or to its whole group when it leads one. Does nothing once the
  // child has been reaped.
  Result<void> kill(int sig);

  // Reaps the child when it has exited; nothing when it still runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits until the child exits or the deadline passes (nothing then).
  Result<std::optional<ExitStatus>> wait_until(Clock::time_point deadline);
  Result<ExitStatus> wait();
  // Kills (the group) with SIGKILL and reaps; the status when it could be read.
  std::optional<ExitStatus> kill_and_reap();

 private:
  Child() = default;
  void release_all();

  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_, stdout_, stderr_;
};

// Writes all of `data` to a descriptor. On a non-blocking one (a child's stdin pipe) it waits
// for room at most until the deadline ("timed out writing to child process" then). A reader
// that has gone gives "Broken pipe (os error 32)", never a SIGPIPE.
Result<void> write_all(int fd, std::string_view data,
                       std::optional<Clock::time_point> deadline = std::nullopt);

struct Output {
  ExitStatus status = ExitStatus::from_wait_status(0);
  std::string stdout_bytes;    // only when stdout_mode is Pipe
  std::string stderr_bytes;    // only when stderr_mode is Pipe
  bool timed_out = false;      // the deadline passed and the child was killed
  bool truncated = false;      // a stream went past `max_output` and the rest was dropped
  bool input_written = false;  // every input byte was delivered
  std::optional<std::string> input_error;  // why writing the input stopped ("Broken pipe...")
};

struct RunLimits {
  // The whole run; with `after_input` set, only the writing of the input.
  std::optional<Clock::time_point> deadline{};
  // Once the input is closed (all written, or refused), the child has this long to exit and
  // close its output; starting it and writing its input do not count.
  std::optional<Clock::duration> after_input{};
  std::size_t max_output = std::size_t{64} << 20;
  // Progress hooks: the child has started; its input is closed (true when all of it was
  // delivered). Not called for input cut off by the deadline.
  std::function<void()> on_started{};
  std::function<void(bool delivered)> on_input_closed{};
};

// Runs the command to its end: feeds `input` on its standard input (then closes it) while
// reading its piped output, so a child that does not read cannot block us. At the deadline the
// child (its group when it leads one) is killed and reaped and `timed_out` is set. Each
// collected stream keeps at most `max_output` bytes. Fails only when the child cannot start.
Result<Output> run(Command command, std::string_view input,
                   std::optional<Clock::time_point> deadline = std::nullopt,
                   std::size_t max_output = std::size_t{64} << 20);
// As above with both limits; when `timed_out` is set and `input_written` is not, the deadline
// passed while the input was still being written.
Result<Output> run(Command command, std::string_view input, const RunLimits& limits);

}  // namespace common::process
