/*
 * Starts child processes, feeds and drains their pipes, and collects how they ended. A Child owns
 * one pid and the parent's pipe ends; its saved status is set when the process is reaped, and from
 * then on waits answer from it and signals are no longer sent. Reaping happens in one place,
 * try_wait, which wait, wait_until and kill_and_reap all go through. The run functions join these
 * steps: spawn, move bytes in a poll loop, then wait for the exit or kill at the deadline.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "common/io_error.hpp"

extern char** environ;

namespace common::process {

// The kernel keeps this link on the running binary, so the answer depends on neither argv[0] nor
// the working directory.
Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(io_error_text(ec));
  return path;
}

// ---------------------------------------------------------------------------------------------
// Exit status

bool ExitStatus::success() const { return WIFEXITED(raw_) && WEXITSTATUS(raw_) == 0; }

// The raw value packs either an exit code or a signal, so at most one of code() and signal() has a
// value. Raw 256 is exit code 1 and no signal; raw 9 is signal 9 and no code.
std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw_)) return WEXITSTATUS(raw_);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw_)) return WTERMSIG(raw_);
  return std::nullopt;
}

std::string ExitStatus::text() const {
  if (WIFEXITED(raw_)) return "exit status: " + std::to_string(WEXITSTATUS(raw_));
  if (WIFSIGNALED(raw_)) {
    const int sig = WTERMSIG(raw_);
    std::string text = "signal: " + std::to_string(sig);
    // Gives "signal: 9 (SIGKILL)"; a number without an abbreviation gets a null pointer here and
    // stays a bare number.
    if (const char* abbrev = sigabbrev_np(sig)) {
      text += " (SIG";
      text += abbrev;
      text += ')';
    }
    if (WCOREDUMP(raw_)) text += " (core dumped)";
    return text;
  }
  return "unrecognised wait status: " + std::to_string(raw_);
}

// ---------------------------------------------------------------------------------------------
// Spawning

namespace {

// SIGPIPE blocked for this thread while writing to a pipe; a SIGPIPE our own write raised is
// taken back so it is never delivered once the mask is restored.
class SigpipeBlock {
 public:
  // Notes whether a SIGPIPE was pending before our write, because consume() must leave that one
  // for its real receiver.
  SigpipeBlock() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

  // Call after a write failed with EPIPE and before the destructor restores the mask. The zero
  // timeout makes this a look, not a wait: with nothing pending it returns at once.
  void consume() {
    if (was_pending_) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

// Ties both spawn objects to the scope, so each early return in spawn destroys them.
struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnResources() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnResources() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

int timeout_ms_until(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up so we never wake just before the deadline and spin.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1'000'000'000));
}

}  // namespace

// Opens the pipes, describes the child's descriptors, directory and signals, then starts it. The
// child's pipe ends are locals that close on return; if the parent kept the write ends, reading
// the output would never reach its end.
Result<Child> Child::spawn(const Command& command) {
  SpawnResources res;
  UniqueFd child_ends[3];
  UniqueFd parent_ends[3];
  const Stdio modes[3] = {command.stdin_mode, command.stdout_mode, command.stderr_mode};

  for (int fd = 0; fd < 3; ++fd) {
    if (modes[fd] == Stdio::Pipe) {
      int p[2];
      // Close-on-exec keeps these ends out of other programs this process starts; the copy made by
      // dup2 in the child does not carry the flag.
      if (pipe2(p, O_CLOEXEC) != 0) return fail(last_io_error_text());
      // Child reads stdin from p[0] and writes the others to p[1].
      UniqueFd read_end(p[0]), write_end(p[1]);
      if (fd == 0) {
        child_ends[fd] = std::move(read_end);
        parent_ends[fd] = std::move(write_end);
      } else {
        child_ends[fd] = std::move(write_end);
        parent_ends[fd] = std::move(read_end);
      }
    }
  }
  // A mode that is neither Pipe nor Null adds no action, so the child shares our stream. The
  // posix_spawn calls return the error number instead of setting errno.
  for (int fd = 0; fd < 3; ++fd) {
    int rc = 0;
    if (modes[fd] == Stdio::Pipe) {
      rc = posix_spawn_file_actions_adddup2(&res.actions, child_ends[fd].get(), fd);
    } else if (modes[fd] == Stdio::Null) {
      rc = posix_spawn_file_actions_addopen(&res.actions, fd, "/dev/null",
                                            fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    if (rc != 0) return fail(io_error_text(rc));
  }
  if (command.working_dir) {
    // Runs in the child, so our own working directory stays put; a relative program path
    // containing a slash is resolved from the new directory.
    const int rc = posix_spawn_file_actions_addchdir_np(&res.actions, command.working_dir->c_str());
    if (rc != 0) return fail(io_error_text(rc));
  }

  // Ignored signals and the signal mask survive exec, so both are reset; otherwise the child would
  // inherit whatever this thread blocks or ignores.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&res.attr, &all);
  posix_spawnattr_setsigmask(&res.attr, &none);
  if (command.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group numbered like the child's pid, which is why kill and try_wait can
    // signal -pid_.
    posix_spawnattr_setpgroup(&res.attr, 0);
  }
  posix_spawnattr_setflags(&res.attr, flags);

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // As in a shell, a bare name is looked up in PATH, while a name with a slash is taken as a path.
  const bool search_path = command.program.find('/') == std::string::npos;
  const int rc = search_path ? posix_spawnp(&pid, command.program.c_str(), &res.actions, &res.attr,
                                            argv.data(), environ)
                             : posix_spawn(&pid, command.program.c_str(), &res.actions, &res.attr,
                                           argv.data(), environ);
  if (rc != 0) return fail(io_error_text(rc));

  Child child;
  child.pid_ = pid;
  child.own_group_ = command.own_process_group;
  child.stdin_ = std::move(parent_ends[0]);
  child.stdout_ = std::move(parent_ends[1]);
  child.stderr_ = std::move(parent_ends[2]);
  if (child.stdin_) {
    // A full pipe must give EAGAIN rather than block, or run could not read output meanwhile and
    // write_all could not keep its deadline. The child's read end is a separate open description
    // and stays blocking.
    const int fl = fcntl(child.stdin_.get(), F_GETFL);
    if (fl >= 0) fcntl(child.stdin_.get(), F_SETFL, fl | O_NONBLOCK);
  }
  return child;
}

// The source is left with pid -1, so its destructor does not kill the process that moved here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

// The child held so far is killed and reaped before the new one is taken over.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release_all();
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { release_all(); }

// Dropping a Child that has not been reaped kills it with SIGKILL and blocks until it is
// collected, so no zombie remains.
void Child::release_all() {
  stdin_.reset();
  if (pid_ > 0 && !status_) kill_and_reap();
  stdout_.reset();
  stderr_.reset();
  pid_ = -1;
}

// Once the child is reaped its pid may belong to another process, so nothing is sent and the call
// succeeds.
Result<void> Child::kill(int sig) {
  if (pid_ <= 0 || status_) return {};
  if (::kill(own_group_ ? -pid_ : pid_, sig) != 0) return fail(last_io_error_text());
  return {};
}

namespace {

// Waits (or only looks, with WNOHANG) for the child to exit without reaping it: while the
// zombie stands, its pid cannot be reused, so signalling its group is still safe.
Result<bool> exited_unreaped(pid_t pid, int options) {
  for (;;) {
    siginfo_t info{};
    // With WNOHANG and no exit yet, waitid also returns 0 but leaves si_pid at 0; that field tells
    // the two cases apart.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | options) == 0)
      return info.si_pid != 0;
    if (errno != EINTR) return fail(last_io_error_text());
  }
}

}  // namespace

// The order matters: see the exit, kill the group while the zombie still holds the pid, then reap.
// Nullopt means still running; later calls return the saved status.
Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return fail(io_error_text(ECHILD));
  auto exited = exited_unreaped(pid_, WNOHANG);
  if (!exited) return fail(exited.error());
  if (!*exited) return std::optional<ExitStatus>{};
  if (own_group_) ::kill(-pid_, SIGKILL);  // whatever it started goes with it
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return fail(last_io_error_text());
  }
  status_ = ExitStatus::from_wait_status(raw);
  return status_;
}

// Polls with sleeps of 1, 2, 4, 8, 16 and then 25 ms, each cut to the time left. The status is
// looked at before the clock, so a deadline already past still finds a finished child.
Result<std::optional<ExitStatus>> Child::wait_until(Clock::time_point deadline) {
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    auto status = try_wait();
    if (!status || *status) return status;
    const auto now = Clock::now();
    if (now >= deadline) return std::optional<ExitStatus>{};
    std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
    step = std::min(step * 2, std::chrono::milliseconds(25));
  }
}

// Blocks without reaping, then leaves the reaping to try_wait so that the group is killed first
// here too.
Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail(io_error_text(ECHILD));
  auto exited = exited_unreaped(pid_, 0);
  if (!exited) return fail(exited.error());
  auto status = try_wait();
  if (!status) return fail(status.error());
  if (!*status) return fail(io_error_text(ECHILD));
  return **status;
}

// Nullopt means there was no child or waiting failed. A failed signal is ignored, as the wait
// decides the outcome.
std::optional<ExitStatus> Child::kill_and_reap() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  (void)kill(SIGKILL);
  auto status = wait();
  if (!status) return std::nullopt;
  return *status;
}

// ---------------------------------------------------------------------------------------------
// Writing and running

Result<void> write_all(int fd, std::string_view data, std::optional<Clock::time_point> deadline) {
  SigpipeBlock block;
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    // A write that takes nothing counts as an I/O error, since retrying it could loop forever.
    const int err = n < 0 ? errno : EIO;
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      // The deadline is consulted only here, when the pipe is full, so it takes effect only on a
      // non-blocking descriptor.
      pollfd p{fd, POLLOUT, 0};
      const int rc = poll(&p, 1, timeout_ms_until(deadline));
      if (rc == 0) return fail("timed out writing to child process");
      if (rc < 0 && errno != EINTR) return fail(last_io_error_text());
      continue;
    }
    if (err == EPIPE) block.consume();
    return fail(io_error_text(err));
  }
  return {};
}

Result<Output> run(Command command, std::string_view input,
                   std::optional<Clock::time_point> deadline, std::size_t max_output) {
  RunLimits limits;
  limits.deadline = deadline;
  limits.max_output = max_output;
  return run(std::move(command), input, limits);
}

// Input and both outputs share one poll loop: writing all the input first could deadlock with a
// child that is itself stuck on a full output pipe.
Result<Output> run(Command command, std::string_view input, const RunLimits& limits) {
  std::optional<Clock::time_point> deadline = limits.deadline;
  const std::size_t max_output = limits.max_output;
  command.stdin_mode = Stdio::Pipe;
  auto spawned = Child::spawn(command);
  if (!spawned) return fail(spawned.error());
  Child& child = *spawned;
  if (limits.on_started) limits.on_started();
  Output out;

  std::size_t written = 0;
  // Closes our end of the child's input and starts the after-input limit.
  auto close_input = [&] {
    child.stdin_pipe().reset();
    // Empty input counts as fully written, as 0 equals 0.
    out.input_written = written == input.size();
    if (limits.on_input_closed) limits.on_input_closed(out.input_written);
    // Replaces the overall deadline rather than adding to it, so the new limit may end earlier or
    // later.
    if (limits.after_input) deadline = Clock::now() + *limits.after_input;
  };
  if (input.empty()) close_input();
  UniqueFd* readers[2] = {&child.stdout_pipe(), &child.stderr_pipe()};
  std::string* sinks[2] = {&out.stdout_bytes, &out.stderr_bytes};
  char buffer[65536];

  for (;;) {
    const bool writing = static_cast<bool>(child.stdin_pipe());
    // A stream that was not piped has an empty descriptor and counts as finished from the start.
    if (!writing && !*readers[0] && !*readers[1]) break;
    // Tested on each round, so a child that keeps printing cannot put off the deadline.
    if (deadline && Clock::now() >= *deadline) {
      out.timed_out = true;
      break;
    }
    pollfd fds[3];
    // Closed pipes get no slot, so this maps each slot to its stream: -1 for input, 0 for stdout,
    // 1 for stderr. With only stderr open, slot 0 holds 1.
    int which[3];
    nfds_t count = 0;
    if (writing) {
      fds[count] = {child.stdin_pipe().get(), POLLOUT, 0};
      which[count++] = -1;
    }
    for (int i = 0; i < 2; ++i) {
      if (*readers[i]) {
        fds[count] = {readers[i]->get(), POLLIN, 0};
        which[count++] = i;
      }
    }
    int timeout = timeout_ms_until(deadline);
    // A group leader that has exited takes its group with it (see try_wait), which closes
    // pipes a grandchild would otherwise hold open; look for that now and then.
    if (command.own_process_group && (timeout < 0 || timeout > 100)) timeout = 100;
    const int rc = poll(fds, count, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (rc == 0) {
      // The result can be dropped because the Child saves the status, and the wait after the loop
      // returns it.
      if (command.own_process_group) (void)child.try_wait();
      continue;
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      if (which[k] < 0) {
        SigpipeBlock block;
        const ssize_t n = ::write(fds[k].fd, input.data() + written, input.size() - written);
        if (n > 0) {
          written += static_cast<std::size_t>(n);
          if (written == input.size()) close_input();
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          // not ready after all
        } else {
          // The child closed its input; the rest of it is not wanted.
          const int err = n < 0 ? errno : EPIPE;
          if (n < 0 && errno == EPIPE) block.consume();
          // A child that stops reading does not fail the run: the error is recorded and its output
          // is still collected.
          out.input_error = io_error_text(err);
          close_input();
        }
        continue;
      }
      const int i = which[k];
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& sink = *sinks[i];
        // The cap holds for each stream. With a cap of 100, 90 bytes kept and 30 read, room is 10,
        // so 10 are added and truncated is set. Later bytes are still read and dropped, so the
        // child does not block on a full pipe.
        const std::size_t room = max_output - std::min(max_output, sink.size());
        const std::size_t take = std::min(room, static_cast<std::size_t>(n));
        sink.append(buffer, take);
        if (take < static_cast<std::size_t>(n)) out.truncated = true;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        readers[i]->reset();
      }
    }
  }

  child.stdin_pipe().reset();
  if (!out.timed_out) {
    Result<std::optional<ExitStatus>> status = std::optional<ExitStatus>{};
    if (deadline) {
      status = child.wait_until(*deadline);
    } else if (auto done = child.wait()) {
      status = std::optional<ExitStatus>(*done);
    } else {
      status = fail(done.error());
    }
    if (status && *status) {
      out.status = **status;
      return out;
    }
    // Only a wait that ran out of time counts as a timeout; a wait that failed goes on to the kill
    // without the mark.
    out.timed_out = deadline.has_value() && status.has_value();
  }
  auto status = child.kill_and_reap();
  // If reaping fails, a raw status equal to the signal number reads as death by SIGKILL, so the
  // caller still gets a status.
  out.status = status ? *status : ExitStatus::from_wait_status(SIGKILL);
  return out;
}

}  // namespace common::process
