// `serve`, the context gateway: the remote access server in the foreground of the command line,
// for agents, with one token that holds every scope. It runs until the process is stopped
// from outside; it installs no signal handler.
#include <unistd.h>

#include <utility>  // before awaitable.hpp (Boost 1.74)

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "cli/cli.hpp"
#include "cli/gateway_options.hpp"
#include "common/io_error.hpp"
#include "common/paths.hpp"
#include "common/process.hpp"
#include "common/runtime.hpp"
#include "document_kernel/workspace.hpp"
#include "remote/http_server.hpp"
#include "remote/routes.hpp"
#include "remote/state.hpp"
#include "search_index/index_keeper.hpp"

namespace cli {
namespace {

// The handlers resolve the workspace long after start, and the default-root routes compare
// canonical paths with it: a relative text is made absolute now, canonical when it exists. An
// absolute text is served as given (possibly through a link); an empty one stays empty.
std::string absolute_workspace(const std::string& text) {
  const std::filesystem::path path(text);
  if (text.empty() || path.is_absolute()) return text;
  if (auto canonical = document_kernel::workspace::canonicalize_existing(path))
    return canonical->native();
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  return ec ? text : common::normalize_path(absolute).native();
}

void write_start_line(const GatewayOptions& options, std::uint16_t port) {
  // No token in it.
  (void)common::process::write_all(STDERR_FILENO, "Velmora context gateway listening on http://" +
                                                      options.host + ":" + std::to_string(port) +
                                                      "\n");
}

}  // namespace

common::Result<Dispatch> serve(std::vector<std::string> args) {
  auto options = read_gateway_options(args, std::getenv(kGatewayTokenVariable));
  if (!options) return common::fail(std::move(options.error()));
  options->workspace = absolute_workspace(options->workspace);

  remote::ServerState state;
  state.token = options->token;
  state.workspace = options->workspace;
  state.scopes = remote::all_scopes();
  state.port = options->port;
  state.allow_all_files = false;  // the gateway never serves all files
  state.bind_lan = options->bind_lan;
  remote::install_server_state(std::move(state));
  // The gateway lives on: indexes follow their workspaces' folders and keep their connections.
  search_index::watch_workspaces();

  // Written before binding, so it shows also when binding then fails; with port 0 only the
  // bind tells which port the system chose.
  const bool system_port = options->port == 0;
  if (!system_port) write_start_line(*options, options->port);

  // The sending end stays with us, unfired, for as long as the server runs.
  auto [shutdown_tx, shutdown_rx] = remote::make_shutdown_channel();

  std::unique_ptr<common::Runtime> runtime;
  try {
    runtime = std::make_unique<common::Runtime>();
  } catch (const std::system_error& e) {
    return common::fail(common::io_error_text(e.code()));
  }

  auto listener =
      remote::open_listener(runtime->executor(), boost::asio::ip::address_v4(options->bind_address),
                            options->port, options->workspace);
  if (system_port) {
    boost::system::error_code ec;
    write_start_line(*options, listener ? listener->local_endpoint(ec).port() : 0);
  }
  // The server has written its bind-failure line; the gateway cannot do its work.
  if (!listener) return Dispatch::failed;

  std::promise<void> ended;
  boost::asio::co_spawn(
      runtime->executor(),
      remote::serve(std::move(*listener), remote::remote_router(*runtime), std::move(shutdown_rx)),
      [&ended](std::exception_ptr) { ended.set_value(); });
  ended.get_future().wait();

  runtime.reset();  // worker threads end, open connections close
  return Dispatch::ran;
}

}  // namespace cli
