// The command line: the process entry asks it first. With a command word (`mcp`, `fetch`,
// `search`, `context`, `serve`) as the first argument the command runs on the standard streams;
// with anything else there is no command and the desktop application is to start.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "document_kernel/workspace.hpp"

namespace cli {

enum class Dispatch {
  ran,         // a command ran to its end: exit status 0
  no_command,  // the desktop application is to start
  failed,      // a command failed and has said why on standard error: exit status 2
};

// Reads the process arguments itself. An error text means exit status 2 with the text and a
// line feed on standard error. The one-shot commands print nothing when they fail.
common::Result<Dispatch> run_from_env();

// The same over a given argument list (args[0] is the program path).
common::Result<Dispatch> run(std::span<const std::string> args);

// Whether the last command run answers once and ends (`fetch`, `search`, `context`): all it
// printed went out through direct writes, its transactions are ended, and what is left for the
// process's exit (destructors, the index connection it kept open) may go with the process.
bool answered_once();

// `fetch`, `search` and `context`: args as for `run`, result written to `out_fd`.
common::Result<void> run_fetch(std::span<const std::string> args, int out_fd);
common::Result<void> run_search(std::span<const std::string> args, int out_fd);
common::Result<void> run_context(std::span<const std::string> args, int out_fd);

// The MCP server on standard input and output until input ends (mcp_server.cpp).
common::Result<void> run_mcp_stdio(document_kernel::workspace::Workspace workspace);

// The context gateway (serve.cpp): the arguments from the command word on. Runs until the
// process is stopped from outside; `failed` when the server could not bind its port.
common::Result<Dispatch> serve(std::vector<std::string> args);

}  // namespace cli
