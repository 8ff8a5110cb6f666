// Rows of the command table for the remote access server: all run on the main thread.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"
#include "desktop/command_table.hpp"
#include "desktop/platform.hpp"
#include "remote/state.hpp"

namespace desktop {

using common::fail;
using common::json::field;

namespace {

// Arguments of start_remote_server. The strings in `fields` are the JSON keys, which differ from
// the member names: "bindLan" fills bind_lan. A renamed key must change on the page too.
struct StartArgs {
  std::uint16_t port = 0;
  std::string pin, workspace;
  bool allow_all_files = false, bind_lan = false;
  static constexpr auto fields = std::make_tuple(
      field("port", &StartArgs::port), field("pin", &StartArgs::pin),
      field("workspace", &StartArgs::workspace),
      field("allowAllFiles", &StartArgs::allow_all_files), field("bindLan", &StartArgs::bind_lan));
};

struct WorkspaceArgs {
  std::string workspace;
  bool allow_all_files = false;
  static constexpr auto fields =
      std::make_tuple(field("workspace", &WorkspaceArgs::workspace),
                      field("allowAllFiles", &WorkspaceArgs::allow_all_files));
};

}  // namespace

// The start row keeps a reference to the table and asks it for the runtime only when the command
// runs, so the table must outlive its rows and stay at the same address.
void add_remote_commands(CommandTable& table) {
  table.add_main<StartArgs>(
      "start_remote_server", [&table](StartArgs a) -> common::Result<std::vector<std::string>> {
        // Refused before anything stops: a running server keeps serving with its own pin.
        if (common::char_count(a.pin) < remote::kMinPinChars)
          return fail(std::string(remote::kShortPinText));
        // notify_file_changed goes along as the callback for saves; it looks up the platform
        // handle at each call and does nothing while that is null.
        return remote::start_remote_server(table.runtime(), a.port, std::move(a.pin),
                                           std::move(a.workspace), a.allow_all_files, a.bind_lan,
                                           notify_file_changed);
      });

  table.add_main<NoArgs>("stop_remote_server", [](NoArgs) { remote::stop_remote_server(); });

  // Changes the workspace and the all-files setting together, both from the same request. The
  // handler returns nothing, so it has no error text to report.
  table.add_main<WorkspaceArgs>("update_remote_workspace", [](WorkspaceArgs a) {
    remote::update_remote_workspace(std::move(a.workspace), a.allow_all_files);
  });

  table.add_main<NoArgs>("get_remote_server_status",
                         [](NoArgs) { return remote::get_remote_server_status(); });
}

}  // namespace desktop
