// The page's end of the channel as the window receives it: one JSON text per call,
// {"cmd": NAME, "args": {...}}, answered once with an envelope, {"ok": RESULT} or
// {"err": TEXT}. A name of the form "plugin:PLUGIN|COMMAND" goes to the shell's plug-ins
// (opener, process, updater) when the configuration grants it; every other name goes to the
// command table.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/command_table.hpp"

namespace desktop {

// What the process plug-in asks of the running application.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  // Ends the event loop; the process then ends with `code`.
  virtual void exit(int code) = 0;
  // Ends the event loop; the process then starts itself again with its own arguments.
  virtual void restart() = 0;
};

// {"ok": <result JSON>} or {"err": "<text>"}
std::string reply_envelope(const CommandReply& reply);

// The one answer of the updater's four commands until updates are built.
inline constexpr const char* kUpdaterUnavailableText =
    "the updater is not available in this build";

class Bridge {
 public:
  // `plugin_permissions`: the plug-in calls the page may make ("plugin:opener|open_url" ...).
  Bridge(CommandTable& table, ProcessControl& process, std::set<std::string> plugin_permissions);

  // One message from the page, on the main thread. `reply` receives the envelope exactly once,
  // on the main thread, now or later.
  void handle(std::string_view message, std::function<void(std::string)> reply);

 private:
  CommandReply plugin_call(std::string_view name, const std::string& args_json);

  CommandTable& table_;
  ProcessControl& process_;
  std::set<std::string, std::less<>> permissions_;
};

}  // namespace desktop
