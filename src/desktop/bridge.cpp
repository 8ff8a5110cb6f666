/*
 * Takes messages from the page, finds the command each one names and replies with a JSON envelope
 * holding either "ok" or "err". Names that begin with "plugin:" must be in the permission set and
 * are looked up among the plug-in's commands and jobs; other names go to the command table.
 * Plug-in commands run in place, while jobs are handed to the table and answer on the main thread.
 * The factory functions build the opener, updater and process plug-ins and the handlers they hold.
 */
#include "desktop/bridge.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "common/json.hpp"
#include "common/process.hpp"
#include "desktop/launch.hpp"
#include "desktop/navigation.hpp"
#include "updater/manifest.hpp"
#include "updater/updater.hpp"

namespace desktop {

using common::fail;

std::string reply_envelope(const CommandReply& reply) {
  // The reply is JSON text already, so it is spliced in as it is: 5 gives {"ok":5}. An error is
  // plain text and goes through the JSON writer, which quotes and escapes it.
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

namespace {

using common::json::field;

struct UrlArgs {
  std::string url;
  static constexpr auto fields = std::make_tuple(field("url", &UrlArgs::url));
};

struct RevealArgs {
  std::string path;
  static constexpr auto fields = std::make_tuple(field("path", &RevealArgs::path));
};

struct ReleaseArgs {
  std::uint32_t rid = 0;
  static constexpr auto fields = std::make_tuple(field("rid", &ReleaseArgs::rid));
};

// A call without a code exits with status 0.
struct ExitArgs {
  std::optional<std::int32_t> code;
  static constexpr auto fields = std::make_tuple(field("code", &ExitArgs::code));
};

}  // namespace

Plugin opener_plugin(PluginContext& context) {
  Plugin plugin{"opener", {}, {}, {}};
  // The handlers keep this reference, so the platform must outlive the plug-in.
  auto& platform = context.platform;
  plugin.add_command<UrlArgs>("open_url",
                              [&platform](UrlArgs a) { return open_url(platform, a.url); });
  plugin.add_command<RevealArgs>("reveal_item_in_dir", [&platform](RevealArgs a) {
    return platform.spawn(reveal_request(a.path));
  });
  return plugin;
}

updater::Settings updater_settings(const AppConfig& config) {
  updater::Settings settings;
  settings.endpoints = config.updater.endpoints;
  settings.pubkey = config.updater.pubkey;
  settings.ca_file = config.updater.ca_file;
  settings.current_version = config.identity.version;
  settings.platform = updater::current_platform();
  // When the executable's path cannot be found, the directory and the name keep their defaults and
  // the other settings still stand.
  if (auto exe = common::process::current_executable()) {
    settings.install_dir = exe->parent_path();
    settings.executable_name = exe->filename().string();
  }
  return settings;
}

Plugin updater_plugin(PluginContext& context) {
  // All the jobs share this one updater, so a download or install works on the object that ran the
  // check. It lives until the last handler or job holding it is gone.
  auto updates = std::make_shared<updater::Updater>(updater_settings(context.config));
  Plugin plugin{"updater", {}, {}, {}};
  plugin.add_job<NoArgs>("check", [updates](NoArgs) { return updates->check(); });
  using Step = common::Result<void> (updater::Updater::*)(std::uint32_t);
  // The three steps have the same signature, so one loop registers them. Each handler copies its
  // step, because this array is gone by the time it runs.
  const std::pair<const char*, Step> steps[] = {
      {"download", &updater::Updater::download},
      {"install", &updater::Updater::install},
      {"download_and_install", &updater::Updater::download_and_install},
  };
  for (const auto& [command, step] : steps)
    plugin.add_job<ReleaseArgs>(
        command, [updates, step](ReleaseArgs a) { return ((*updates).*step)(a.rid); });
  return plugin;
}

Plugin process_plugin(PluginContext& context) {
  Plugin plugin{"process", {}, {}, {}};
  auto& process = context.process;
  plugin.add_command<ExitArgs>("exit",
                               [&process](ExitArgs a) { process.exit(a.code.value_or(0)); });
  plugin.add_command<NoArgs>("restart", [&process](NoArgs) { process.restart(); });
  // Answered at once on the main thread: by the time the answer reaches the page, the window has
  // handed it the next key it was holding back, if any. The page asks again until none came.
  plugin.add_command<NoArgs>("sync", [](NoArgs) {});
  return plugin;
}

Bridge::Bridge(CommandTable& table, std::vector<Plugin> plugins,
               const std::set<std::string>& permissions)
    : table_(table),
      plugins_(std::move(plugins)),
      permissions_(permissions.begin(), permissions.end()) {}

void Bridge::handle(std::string_view message, std::function<void(std::string)> reply) {
  std::string error;
  auto parsed = common::json::parse_value(message, &error);
  if (!parsed) return reply(reply_envelope(fail("invalid bridge message: " + error)));
  // The object test comes first, since looking up a key makes sense only on an object.
  if (!parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string())
    return reply(reply_envelope(fail("invalid bridge message: no command name")));
  const std::string name = (*parsed)["cmd"].get<std::string>();
  // Turned back into text because both routes take their arguments as JSON text. Without "args"
  // the handler gets an empty object.
  std::string args = parsed->contains("args") ? common::json::compact((*parsed)["args"]) : "{}";

  // Copies `reply`, which is still needed below when the table does not know the name.
  ReplyFn answer = [reply](CommandReply r) { reply(reply_envelope(r)); };
  if (name.starts_with("plugin:")) return plugin_call(name, std::move(args), std::move(answer));
  // A false result must mean that `answer` was not called, or the page would get two replies to
  // one message.
  if (!table_.dispatch(name, std::move(args), answer))
    reply(reply_envelope(fail(unknown_command_text(name))));
}

void Bridge::plugin_call(std::string_view name, std::string args_json, ReplyFn answer) {
  Reply reply(std::move(answer));
  const auto bar = name.find('|');
  // A name without permission gets the same text as one that does not exist.
  if (!permissions_.contains(name) || bar == std::string_view::npos)
    return reply.send(fail(unknown_command_text(name)));
  // The prefix "plugin:" has 7 characters. In "plugin:process|exit" the bar is at 14, so the
  // plug-in is the 7 characters from 7, "process", and the command is "exit".
  const std::string_view plugin_name = name.substr(7, bar - 7);
  const std::string_view command = name.substr(bar + 1);
  for (const auto& plugin : plugins_) {
    if (plugin.name != plugin_name) continue;
    // The arguments are moved at most once, although this is a loop: from here each path returns
    // or breaks.
    const CommandArguments args{std::string(command), std::move(args_json)};
    if (auto it = plugin.commands.find(command); it != plugin.commands.end())
      return reply.send(it->second(args));
    if (auto it = plugin.jobs.find(command); it != plugin.jobs.end()) {
      // This call only prepares the job. If that fails, the error is answered at once and nothing
      // is queued.
      auto job = it->second(args);
      if (!job) return reply.send(fail(job.error()));
      // release hands the callback over, so the answer comes from the finished job and not from
      // `reply`.
      return table_.run_job(std::move(*job), table_.reply_on_main(reply.release()));
    }
    break;
  }
  // Reached when a permitted name matches no plug-in, or its plug-in has neither a command nor a
  // job of that name.
  reply.send(fail(unknown_command_text(name)));
}

}  // namespace desktop
