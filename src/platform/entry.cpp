// The desktop application: assembled in a fixed order, configured on a thread of its own,
// built and run. `velmora_desktop_main` is the module's only entry, called by the process
// entry when the command line had no command.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <string>

#include "common/io_error.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "desktop/app_config.hpp"
#include "desktop/bridge.hpp"
#include "desktop/file_urls.hpp"
#include "desktop/platform.hpp"
#include "desktop/sparkle_update.hpp"
#include "platform/shell.hpp"
#include "search_index/index_keeper.hpp"

namespace platform {

namespace {

constexpr int kBuildFailed = 101;
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

int fatal(const std::string& text) {
  (void)common::process::write_all(STDERR_FILENO, "velmora: " + text + "\n");
  return kBuildFailed;
}

// Stores the running application for later events and starts the update controller; always
// succeeds (a controller that cannot start leaves one line on standard error).
void setup_hook(Shell& shell) {
  (void)desktop::store_app_handle_once(&shell);
  shell.run_on_main([] {
    namespace sparkle = desktop::sparkle_update;
    sparkle::start_updater(sparkle::process_cache(), sparkle::platform_backend(), STDERR_FILENO);
  });
}

// Documents the system asked us to open: one "open-file-event" per usable file URL, in order.
void run_event_handler(Shell& shell, const RunEvent& event) {
  if (event.kind != RunEvent::Kind::opened) return;
  for (const auto& url : event.urls)
    if (auto path = desktop::path_from_file_url(url))
      (void)shell.emit(desktop::kOpenFileEvent, *path);
}

struct ConfigJob {
  std::optional<desktop::AppConfig> config;
  std::string failure;
};

// Builds the configuration on its own thread with an 8 MiB stack and waits for it.
int build_config_on_own_thread(desktop::AppConfig& out) {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        auto* job = static_cast<ConfigJob*>(data);
        try {
          job->config = desktop::build_app_config();
        } catch (const std::exception& e) {
          job->failure = e.what();
        } catch (...) {
          job->failure = "unknown failure";
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return fatal("unable to create thread with 8MiB stack: " + common::io_error_text(rc));
  pthread_setname_np(thread, "velmora-config");
  pthread_join(thread, nullptr);
  if (!job.config)
    return fatal("the generated application configuration failed during creation: " + job.failure);
  out = std::move(*job.config);
  return 0;
}

ProcessStart process_start(int argc, char** argv) {
  ProcessStart start;
  for (int i = 0; i < argc; ++i) {
    start.args.emplace_back(argv[i]);
    // The shell's own switch for WebKitWebDriver; the page never sees it.
    if (i > 0 && start.args.back() == "--automation")
      start.automation = true;
    else
      start.page_args.push_back(start.args.back());
  }
  if (auto exe = common::process::current_executable())
    start.executable = exe->string();
  else if (argc > 0)
    start.executable = argv[0];
  return start;
}

int run(int argc, char** argv) {
  ShellBuilder builder;
  builder.plugins.assign(std::begin(desktop::kPlugins), std::end(desktop::kPlugins));
  builder.menu_factory = build_app_menu;
  builder.menu_event_handler = handle_menu_event;
  builder.setup_hook = setup_hook;

  // The window lives on: indexes follow their workspaces' folders and keep their connections.
  search_index::watch_workspaces();

  desktop::AppConfig config;
  if (int failed = build_config_on_own_thread(config)) return failed;

  auto shell = Shell::build(std::move(builder), std::move(config), process_start(argc, argv));
  if (!shell) return fatal("error while building the application: " + shell.error());
  install_test_hooks(**shell);
  return (*shell)->run(run_event_handler);
}

}  // namespace

}  // namespace platform

extern "C" __attribute__((visibility("default"))) int velmora_desktop_main(int argc, char** argv) {
  const int status = platform::run(argc, argv);
  // Jobs may still run on the blocking pool (an agent run, a scan): end here instead of
  // running static destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(status);
}
