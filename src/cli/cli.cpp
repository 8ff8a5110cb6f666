/*
 * Picks a command by the word after the program path and turns its outcome into a Dispatch or an
 * error text. `run_from_env` gathers the arguments, normally from globals filled in by a hook that
 * runs before main, and passes them to `run`. The one-shot commands write to standard output,
 * while the result of `serve` is returned unchanged.
 */
#include "cli/cli.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

#include "cli/arguments.hpp"
#include "common/file_io.hpp"

namespace cli {
namespace {

constexpr std::string_view kWorkspaceRequiredText = "--workspace is required";

// glibc hands every .init_array function the process arguments, so the command line can read
// them without the entry passing them along.
int g_argc = 0;
char** g_argv = nullptr;
void capture_arguments(int argc, char** argv, char**) {
  g_argc = argc;
  g_argv = argv;
}
// Nothing refers to this pointer by name, so `gnu::used` keeps the compiler from dropping it;
// without it `g_argv` would stay null.
[[gnu::section(".init_array"),
  gnu::used]] void (*const g_capture_arguments)(int, char**, char**) = &capture_arguments;

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  if (g_argv) {
    for (int i = 0; i < g_argc && g_argv[i]; ++i) args.emplace_back(g_argv[i]);
    return args;
  }
  // Without glibc's hand-over, the kernel's copy of the argument block.
  if (auto cmdline = common::read_file("/proc/self/cmdline")) {
    std::string_view rest = *cmdline;
    // A NUL ends each argument, so "a\0\0b\0" gives "a", "" and "b": empty arguments keep their
    // place, and the last NUL adds none.
    while (!rest.empty()) {
      const auto end = rest.find('\0');
      args.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return args;
}

common::Result<void> run_mcp(std::span<const std::string> args) {
  const auto root = option_value(args, "--workspace");
  if (!root) return common::fail(std::string(kWorkspaceRequiredText));
  auto workspace = document_kernel::workspace::Workspace::create(std::string(*root), false);
  if (!workspace) return common::fail(workspace.error());
  return run_mcp_stdio(std::move(*workspace));
}

bool g_answered_once = false;

}  // namespace

bool answered_once() { return g_answered_once; }

common::Result<Dispatch> run(std::span<const std::string> args) {
  if (args.size() < 2) return Dispatch::no_command;
  const std::string& word = args[1];
  // Set before the command runs, so it holds after a failure too; a call with no command word
  // leaves the earlier value.
  g_answered_once = word == "fetch" || word == "search" || word == "context";
  common::Result<void> outcome;
  if (word == "mcp")
    outcome = run_mcp(args);
  else if (word == "fetch")
    outcome = run_fetch(args, STDOUT_FILENO);
  else if (word == "search")
    outcome = run_search(args, STDOUT_FILENO);
  else if (word == "context")
    outcome = run_context(args, STDOUT_FILENO);
  else if (word == "serve")
    return serve(std::vector<std::string>(args.begin() + 1, args.end()));
  else
    return Dispatch::no_command;
  if (!outcome) return common::fail(std::move(outcome.error()));
  return Dispatch::ran;
}

common::Result<Dispatch> run_from_env() {
  // Kept in a local because the option views taken during `run` point into these strings.
  const std::vector<std::string> args = process_arguments();
  return run(args);
}

}  // namespace cli
