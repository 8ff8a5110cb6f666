// Rows of the command table for the remote access server: all run on the main thread.
#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "desktop/command_table.hpp"
#include "desktop/platform.hpp"
#include "remote/state.hpp"

namespace desktop {

using common::fail;

void add_remote_commands(CommandTable& table) {
  table.add_main("start_remote_server", [&table](const CommandArguments& a) -> CommandReply {
    auto port = a.get<std::uint16_t>("port");
    if (!port) return fail(port.error());
    auto pin = a.get<std::string>("pin");
    if (!pin) return fail(pin.error());
    auto workspace = a.get<std::string>("workspace");
    if (!workspace) return fail(workspace.error());
    auto allow_all_files = a.get<bool>("allowAllFiles");
    if (!allow_all_files) return fail(allow_all_files.error());
    auto bind_lan = a.get<bool>("bindLan");
    if (!bind_lan) return fail(bind_lan.error());
    auto ips = remote::start_remote_server(table.runtime(), *port, std::move(*pin),
                                           std::move(*workspace), *allow_all_files, *bind_lan,
                                           notify_file_changed);
    if (!ips) return fail(ips.error());
    return json_reply(common::json::OrderedValue(*ips));
  });

  table.add_main("stop_remote_server", [](const CommandArguments&) -> CommandReply {
    remote::stop_remote_server();
    return null_reply();
  });

  table.add_main("update_remote_workspace", [](const CommandArguments& a) -> CommandReply {
    auto workspace = a.get<std::string>("workspace");
    if (!workspace) return fail(workspace.error());
    auto allow_all_files = a.get<bool>("allowAllFiles");
    if (!allow_all_files) return fail(allow_all_files.error());
    remote::update_remote_workspace(std::move(*workspace), *allow_all_files);
    return null_reply();
  });

  table.add_main("get_remote_server_status", [](const CommandArguments&) -> CommandReply {
    return json_reply(remote::to_json(remote::get_remote_server_status()));
  });
}

}  // namespace desktop
