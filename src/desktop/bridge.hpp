// The page's end of the channel as the window receives it: one JSON text per call,
// {"cmd": NAME, "args": {...}}, answered once with an envelope, {"ok": RESULT} or
// {"err": TEXT}. A name of the form "plugin:PLUGIN|COMMAND" goes to the shell's plug-ins
// (opener, updater, process) when the configuration grants it; every other name goes to the
// command table.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app_config.hpp"
#include "desktop/command_table.hpp"

namespace desktop {

// What the process plug-in asks of the running application.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Ends the event loop; the process then ends with `code`.
  virtual void exit(int code) = 0;
  // Ends the event loop; the process then starts its own executable again with its arguments.
  virtual void restart() = 0;
};

// A plug-in: its name and its commands. A command is answered on the main thread inside the
// call; a job's arguments are read there and its body then runs on the blocking pool (a
// download), its answer coming back to the main thread. Both read their arguments as an
// argument record, as the table's typed rows do, and keep their types for the page's bridge.
struct Plugin {
  using Command = std::function<CommandReply(const CommandArguments&)>;
  std::string name;
  std::map<std::string, Command, std::less<>> commands;
  std::map<std::string, CommandTable::JobDecoder, std::less<>> jobs;
  std::map<std::string, CommandSignature, std::less<>> signatures;

  template <class Args, class Body>
  void add_command(std::string command, Body body) {
    signatures[command] = command_signature<Args, detail::answer_t<Body, Args>>();
    commands[std::move(command)] = CommandTable::main_body<Args>(std::move(body));
  }
  template <class Args, class Body>
  void add_job(std::string command, Body body) {
    signatures[command] = command_signature<Args, detail::answer_t<Body, Args>>();
    jobs[std::move(command)] = CommandTable::job_decoder<Args>(std::move(body));
  }
};

// What the plug-ins are built from when the application is built.
struct PluginContext {
  Platform& platform;
  ProcessControl& process;
  const AppConfig& config;
};
using PluginFactory = Plugin (*)(PluginContext&);

// Opens an http, https, mailto or tel address in the system's default program (xdg-open,
// without a shell); refuses every other address.
common::Result<void> open_url(Platform& platform, std::string_view url);

// "opener": open_url {url} for http, https, mailto and tel links, through xdg-open;
// reveal_item_in_dir {path}.
Plugin opener_plugin(PluginContext& context);
// "updater": check -> null or {rid, currentVersion, version, date, body}; download {rid},
// install {rid}, download_and_install {rid} -> null. The release manifest's address, the public
// key and the running version come from the configuration; the install goes beside the running
// executable.
Plugin updater_plugin(PluginContext& context);
// "process": exit {code}, restart, sync (answered at once: a round trip through the window's event
// loop).
Plugin process_plugin(PluginContext& context);

// The plug-ins the window is built with.
inline constexpr PluginFactory kPlugins[] = {opener_plugin, updater_plugin, process_plugin};

// {"ok": <result JSON>} or {"err": "<text>"}
std::string reply_envelope(const CommandReply& reply);

class Bridge {
 public:
  // `permissions`: the plug-in calls the page may make ("plugin:opener|open_url" ...).
  Bridge(CommandTable& table, std::vector<Plugin> plugins,
         const std::set<std::string>& permissions);

  // One message from the page, on the main thread. `reply` receives the envelope exactly once,
  // on the main thread, now or later.
  void handle(std::string_view message, std::function<void(std::string)> reply);

 private:
  void plugin_call(std::string_view name, std::string args_json, ReplyFn answer);

  CommandTable& table_;
  std::vector<Plugin> plugins_;
  std::set<std::string, std::less<>> permissions_;
};

}  // namespace desktop
