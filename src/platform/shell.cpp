#include "platform/shell.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/io_error.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "desktop/file_urls.hpp"
#include "platform/clipboard.hpp"
#include "platform/dialogs.hpp"
#include "remote/state.hpp"

namespace platform {

using common::fail;

namespace {

// How long quitting waits for a running remote server to close its listener.
constexpr std::chrono::milliseconds kRemoteStopWait{2000};
// After the window has closed: how long WebKit's helper processes get to end on their own.
constexpr std::chrono::milliseconds kHelperExitWait{3000};

// True while a WebKit helper process started by this process still runs.
bool has_webkit_children() {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (std::string pid; children >> pid;) {
      std::ifstream comm("/proc/" + pid + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name.starts_with("WebKit")) return true;
    }
  }
  return false;
}

std::string display_name() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

}  // namespace

Shell::Shell(ShellBuilder builder, desktop::AppConfig config, ProcessStart start)
    : builder_(std::move(builder)),
      config_(std::move(config)),
      start_(std::move(start)),
      main_thread_(std::this_thread::get_id()) {}

common::Result<Shell*> Shell::build(ShellBuilder builder, desktop::AppConfig config,
                                    ProcessStart start) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open display: " + display_name());
  if (config.windows.empty()) return fail("the configuration has no window");
  // Never freed: APP_HANDLE and the run time's threads may use it until the process ends.
  auto* shell = new Shell(std::move(builder), std::move(config), std::move(start));
  auto built = shell->build_parts();
  if (!built) return fail(built.error());
  return shell;
}

common::Result<void> Shell::build_parts() {
  runtime_ = std::make_unique<common::Runtime>();
  table_ = std::make_unique<desktop::CommandTable>(*this, *runtime_, start_.page_args);
  desktop::PluginContext context{*this, *this, config_};
  std::vector<desktop::Plugin> plugins;
  for (auto factory : builder_.plugins) plugins.push_back(factory(context));
  bridge_ =
      std::make_unique<desktop::Bridge>(*table_, std::move(plugins), config_.plugin_permissions);

  app_ = gtk_application_new(config_.identity.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(app_, "open", G_CALLBACK(on_open), this);

  accel_group_ = gtk_accel_group_new();
  if (builder_.menu_factory) {
    auto menu = builder_.menu_factory(*this);
    if (!menu) return fail(menu.error());
    menu_bar_ = GTK_WIDGET(g_object_ref_sink(*menu));
  }
  return {};
}

int Shell::run(std::function<void(Shell&, const RunEvent&)> run_event_handler) {
  run_event_handler_ = std::move(run_event_handler);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    const std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    (void)common::process::write_all(STDERR_FILENO,
                                     "velmora: cannot register the application: " + text + "\n");
    return 101;
  }

  std::vector<std::string> documents(start_.page_args.begin() + (start_.page_args.empty() ? 0 : 1),
                                     start_.page_args.end());
  if (g_application_get_is_remote(G_APPLICATION(app_))) {
    // A window already runs in this session: it receives our documents (the system's way of
    // opening them), or comes to the front. File URLs are read here by the same rule as there,
    // so GIO never turns a URL of another host into a local path.
    std::vector<GObjectRef<GFile>> files;
    for (const auto& document : documents) {
      if (g_uri_peek_scheme(document.c_str())) {
        if (auto path = desktop::path_from_file_url(document))
          files.push_back(adopt_ref(g_file_new_for_path(path->c_str())));
      } else {
        files.push_back(adopt_ref(g_file_new_for_commandline_arg(document.c_str())));
      }
    }
    if (!documents.empty()) {
      std::vector<GFile*> handed;
      for (const auto& file : files) handed.push_back(file.get());
      if (!handed.empty())
        g_application_open(G_APPLICATION(app_), handed.data(), static_cast<gint>(handed.size()),
                           "");
    } else {
      g_application_activate(G_APPLICATION(app_));
    }
    if (auto* bus = g_application_get_dbus_connection(G_APPLICATION(app_)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return 0;
  }

  // Our own start: file URLs among the arguments are documents the system asked us to open;
  // a plain path stays the start-up argument the page reads with get_cli_args.
  for (const auto& document : documents)
    if (document.size() > 5 && common::equals_ignoring_ascii_case(document.substr(0, 5), "file:"))
      pending_urls_.push_back(document);

  // Kept past the loop: once it has run, the application no longer hands out its connection,
  // and a restart must give up the application's name before the new program asks for it.
  const auto bus = add_ref(g_application_get_dbus_connection(G_APPLICATION(app_)));
  char* argv0[] = {
      start_.page_args.empty() ? const_cast<char*>("velmora") : start_.page_args[0].data(),
      nullptr};
  const int status = g_application_run(G_APPLICATION(app_), 1, argv0);
  finish();

  if (restart_) {
    if (bus) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    std::vector<char*> argv;
    for (auto& arg : start_.args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(start_.executable.c_str(), argv.data());
    (void)common::process::write_all(STDERR_FILENO, "velmora: cannot restart " + start_.executable +
                                                        ": " + common::last_io_error_text() + "\n");
    return 101;
  }
  return exit_code_ != 0 ? exit_code_ : status;
}

void Shell::finish() {
  events_.close();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  // Releasing the web context ends WebKit's helper processes in order: the network process
  // closes its storage (local storage written moments ago included) before it goes.
  if (context_) {
    context_.reset();
    const gint64 deadline = g_get_monotonic_time() + kHelperExitWait.count() * 1000;
    while (has_webkit_children() && g_get_monotonic_time() < deadline) {
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
      g_usleep(10000);
    }
  }
  // The remote server belongs to this window's life: it stops before the process ends.
  remote::stop_remote_server_and_wait(kRemoteStopWait);
}

void Shell::on_activate(GtkApplication*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->window_) {
    gtk_window_present(self->window_);
    return;
  }
  self->create_main_window();
  if (self->builder_.setup_hook) self->builder_.setup_hook(*self);
  if (!self->pending_urls_.empty() && self->run_event_handler_)
    self->run_event_handler_(
        *self, RunEvent{RunEvent::Kind::opened, std::exchange(self->pending_urls_, {})});
}

void Shell::on_open(GApplication* app, GFile** files, gint n, const gchar*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (!self->window_) on_activate(GTK_APPLICATION(app), data);
  RunEvent event{RunEvent::Kind::opened, {}};
  for (gint i = 0; i < n; ++i) event.urls.emplace_back(GText(g_file_get_uri(files[i])).get());
  if (self->run_event_handler_) self->run_event_handler_(*self, event);
}

void Shell::request_close() {
  if (window_)
    gtk_window_close(window_);
  else
    g_application_quit(G_APPLICATION(app_));
}

void Shell::select_file_dialog(desktop::DialogDone done) {
  choose_markdown_file(window_, std::move(done));
}

void Shell::select_folder_dialog(desktop::DialogDone done) {
  choose_folder(window_, std::move(done));
}

void Shell::read_clipboard_text(desktop::ClipboardDone done) { read_clipboard(std::move(done)); }

common::Result<void> Shell::emit(std::string_view event, const common::json::Value& payload) {
  run_on_main(
      [this, script = desktop::emit_script(event, common::json::compact(payload))]() mutable {
        events_.deliver(std::move(script));
      });
  return {};
}

common::Result<void> Shell::spawn(const desktop::SpawnRequest& request) {
  auto pid = desktop::spawn_detached(request);
  if (!pid) return fail(pid.error());
  return {};
}

void Shell::run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // An idle source of the default context, so the function always runs on the thread of the
  // event loop (g_main_context_invoke may run it on the calling thread between iterations).
  const Owned<GSource, g_source_unref> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source.get(), nullptr);
}

common::Result<std::optional<std::string>> Shell::read_secret(std::string_view name) {
  return read_stored_secret(name);
}

common::Result<void> Shell::write_secret(std::string_view name, std::string_view value) {
  return write_stored_secret(name, value);
}

void Shell::exit(int code) {
  exit_code_ = code;
  g_application_quit(G_APPLICATION(app_));
}

void Shell::restart() {
  restart_ = true;
  g_application_quit(G_APPLICATION(app_));
}

void Shell::menu_event(std::string_view item_id) {
  if (builder_.menu_event_handler) builder_.menu_event_handler(*this, item_id);
}

}  // namespace platform
