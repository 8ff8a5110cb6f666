#include "desktop/bridge.hpp"

#include <climits>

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

Bridge::Bridge(CommandTable& table, ProcessControl& process,
               std::set<std::string> plugin_permissions)
    : table_(table), process_(process), permissions_(plugin_permissions.begin(),
                                                     plugin_permissions.end()) {}

void Bridge::handle(std::string_view message, std::function<void(std::string)> reply) {
  std::string error;
  auto parsed = common::json::parse_value(message, &error);
  if (!parsed) return reply(reply_envelope(fail("invalid bridge message: " + error)));
  if (!parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string())
    return reply(reply_envelope(fail("invalid bridge message: no command name")));
  const std::string name = (*parsed)["cmd"].get<std::string>();
  std::string args = parsed->contains("args") ? common::json::compact((*parsed)["args"]) : "{}";

  if (name.starts_with("plugin:")) return reply(reply_envelope(plugin_call(name, args)));

  ReplyFn answer = [reply](CommandReply r) { reply(reply_envelope(r)); };
  if (!table_.dispatch(name, std::move(args), answer))
    reply(reply_envelope(fail(unknown_command_text(name))));
}

CommandReply Bridge::plugin_call(std::string_view name, const std::string& args_json) {
  if (!permissions_.contains(name)) return fail(unknown_command_text(name));
  const CommandArguments args{std::string(name), args_json};

  if (name == "plugin:opener|open_url") {
    auto url = args.get<std::string>("url");
    if (!url) return fail(url.error());
    if (!is_external_link(*url)) return fail("Not allowed to open url " + *url);
    return record_reply(table_.platform().spawn(SpawnRequest{"xdg-open", {*url}, {}, {}}));
  }
  if (name == "plugin:opener|reveal_item_in_dir") {
    auto path = args.get<std::string>("path");
    if (!path) return fail(path.error());
    return record_reply(table_.platform().spawn(reveal_request(*path)));
  }
  if (name == "plugin:process|exit") {
    auto parsed = common::json::parse_value(args_json);
    int code = 0;
    if (parsed && parsed->is_object() && parsed->contains("code")) {
      const auto& value = (*parsed)["code"];
      if (!value.is_number_integer() || value.get<long long>() < INT_MIN ||
          value.get<long long>() > INT_MAX)
        return fail("invalid args `code` for command `exit`: expected a 32-bit integer");
      code = value.get<int>();
    }
    process_.exit(code);
    return null_reply();
  }
  if (name == "plugin:process|restart") {
    process_.restart();
    return null_reply();
  }
  if (name.starts_with("plugin:updater|")) return fail(kUpdaterUnavailableText);
  return fail(unknown_command_text(name));
}

}  // namespace desktop
