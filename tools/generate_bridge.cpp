// Writes the page's typed bridge from what the native side declares: every row of the command
// table, every plug-in command the page is granted, and every event the window sends.
//
//   generate_bridge FILE          writes FILE
//   generate_bridge --check FILE  fails when FILE is not what it would write
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "common/file_io.hpp"
#include "common/runtime.hpp"
#include "desktop/app_config.hpp"
#include "desktop/bridge.hpp"
#include "desktop/bridge_typescript.hpp"
#include "desktop/command_table.hpp"
#include "desktop/event_gate.hpp"

namespace {

// The table and the plug-ins are only built here, never called.
class NoWindow : public desktop::Platform, public desktop::ProcessControl {
 public:
  void select_file_dialog(desktop::DialogDone) override {}
  void select_folder_dialog(desktop::DialogDone) override {}
  common::Result<void> emit(std::string_view, const common::json::Value&) override { return {}; }
  common::Result<void> spawn(const desktop::SpawnRequest&) override { return {}; }
  void run_on_main(std::function<void()>) override {}
  void exit(int) override {}
  void restart() override {}
};

common::Result<desktop::BridgeDescription> describe() {
  NoWindow window;
  common::Runtime runtime(1, 1);
  desktop::CommandTable table(window, runtime, {});
  desktop::BridgeDescription bridge;
  for (const auto& name : table.names()) {
    const auto* signature = table.signature(name);
    if (!signature)
      return common::fail("command " + name +
                          " reads its arguments itself: register it with its argument record");
    bridge.commands.push_back({name, *signature});
  }

  const desktop::AppConfig config = desktop::build_app_config();
  desktop::PluginContext context{window, window, config};
  for (auto factory : desktop::kPlugins) {
    const desktop::Plugin plugin = factory(context);
    for (const auto& [command, signature] : plugin.signatures) {
      std::string name = "plugin:" + plugin.name + "|" + command;
      if (config.plugin_permissions.contains(name))
        bridge.commands.push_back({std::move(name), signature});
    }
  }
  bridge.events = desktop::page_events();
  return bridge;
}

int usage() {
  std::cerr << "usage: generate_bridge [--check] FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) return usage();
  const std::string path = argv[argc - 1];

  auto bridge = describe();
  if (!bridge) {
    std::cerr << "generate_bridge: " << bridge.error() << "\n";
    return 1;
  }
  auto text = desktop::typescript_declarations(*bridge);
  if (!text) {
    std::cerr << "generate_bridge: " << text.error() << "\n";
    return 1;
  }

  if (check) {
    // A file that cannot be read differs too.
    if (auto current = common::read_file(path); current && *current == *text) return 0;
    std::cerr << path << " is not what the native declarations give: run "
              << "`bash scripts/generate_bridge.sh` and commit the result\n";
    return 1;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << *text;
  out.close();
  if (!out) {
    std::cerr << "generate_bridge: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}
