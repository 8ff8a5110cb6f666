#include "desktop/bridge.hpp"

#include <cstdint>

#include "common/json.hpp"
#include "desktop/launch.hpp"
#include "desktop/navigation.hpp"

namespace desktop {

using common::fail;

std::string reply_envelope(const CommandReply& reply) {
  if (reply) return "{\"ok\":" + *reply + "}";
  common::json::Value err = common::json::Value::object();
  err["err"] = reply.error();
  return common::json::compact(err);
}

common::Result<void> open_url(Platform& platform, std::string_view url) {
  // The scheme check also keeps the address from being read as an option.
  if (!is_external_link(url)) return fail("Not allowed to open url " + std::string(url));
  return platform.spawn(SpawnRequest{"xdg-open", {std::string(url)}, {}, {}});
}

Plugin opener_plugin(PluginContext& context) {
  Plugin plugin{"opener", {}};
  plugin.commands["open_url"] = [&platform = context.platform](const CommandArguments& a) -> CommandReply {
    auto url = a.get<std::string>("url");
    if (!url) return fail(url.error());
    return record_reply(open_url(platform, *url));
  };
  plugin.commands["reveal_item_in_dir"] = [&platform = context.platform](const CommandArguments& a) -> CommandReply {
    auto path = a.get<std::string>("path");
    if (!path) return fail(path.error());
    return record_reply(platform.spawn(reveal_request(*path)));
  };
  return plugin;
}

Plugin updater_plugin(PluginContext&) {
  Plugin plugin{"updater", {}};
  for (const char* command : {"check", "download", "install", "download_and_install"})
    plugin.commands[command] = [](const CommandArguments&) -> CommandReply {
      return fail(kUpdaterUnavailableText);
    };
  return plugin;
}

Plugin process_plugin(PluginContext& context) {
  Plugin plugin{"process", {}};
  plugin.commands["exit"] = [&process = context.process](const CommandArguments& a) -> CommandReply {
    auto code = a.get<std::optional<std::int32_t>>("code");
    if (!code) return fail(code.error());
    process.exit(code->value_or(0));
    return null_reply();
  };
  plugin.commands["restart"] = [&process = context.process](const CommandArguments&) -> CommandReply {
    process.restart();
    return null_reply();
  };
  return plugin;
}

Bridge::Bridge(CommandTable& table, std::vector<Plugin> plugins,
               const std::set<std::string>& permissions)
    : table_(table), plugins_(std::move(plugins)), permissions_(permissions.begin(), permissions.end()) {}

void Bridge::handle(std::string_view message, std::function<void(std::string)> reply) {
  std::string error;
  auto parsed = common::json::parse_value(message, &error);
  if (!parsed) return reply(reply_envelope(fail("invalid bridge message: " + error)));
  if (!parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string())
    return reply(reply_envelope(fail("invalid bridge message: no command name")));
  const std::string name = (*parsed)["cmd"].get<std::string>();
  std::string args = parsed->contains("args") ? common::json::compact((*parsed)["args"]) : "{}";

  if (name.starts_with("plugin:")) return reply(reply_envelope(plugin_call(name, std::move(args))));

  ReplyFn answer = [reply](CommandReply r) { reply(reply_envelope(r)); };
  if (!table_.dispatch(name, std::move(args), answer))
    reply(reply_envelope(fail(unknown_command_text(name))));
}

CommandReply Bridge::plugin_call(std::string_view name, std::string args_json) {
  if (!permissions_.contains(name)) return fail(unknown_command_text(name));
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return fail(unknown_command_text(name));
  const std::string_view plugin_name = name.substr(7, bar - 7);
  const std::string_view command = name.substr(bar + 1);
  for (const auto& plugin : plugins_) {
    if (plugin.name != plugin_name) continue;
    auto it = plugin.commands.find(command);
    if (it == plugin.commands.end()) break;
    return it->second(CommandArguments(std::string(command), std::move(args_json)));
  }
  return fail(unknown_command_text(name));
}

}  // namespace desktop
