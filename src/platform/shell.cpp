#include "platform/shell.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/app_data.hpp"
#include "common/io_error.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "desktop/file_urls.hpp"
#include "desktop/navigation.hpp"
#include "desktop/page_paths.hpp"
#include "platform/page_assets.hpp"
#include "remote/state.hpp"

namespace platform {

using common::fail;

namespace {

// How long quitting waits for a running remote server to close its listener.
constexpr std::chrono::milliseconds kRemoteStopWait{2000};
// After the page has loaded: how often and how long to ask whether it listens for events.
constexpr guint kProbeIntervalMs = 50;
constexpr int kProbeAttempts = 200;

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

// A reply slot of the page's message channel, answered at most once.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

void show_file_chooser(GtkFileChooserNative* native, desktop::DialogDone done) {
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  auto* slot = new desktop::DialogDone(std::move(done));
  g_signal_connect(native, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<desktop::DialogDone> done(static_cast<desktop::DialogDone*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         path = common::lossy_utf8(name);
                         g_free(name);
                       }
                     }
                     (*done)(std::move(path));
                     g_object_unref(dialog);
                   }),
                   slot);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

std::filesystem::path web_data_dir() {
  if (auto dir = common::app_data_dir()) return *dir / "webview";
  return std::filesystem::path(g_get_user_data_dir()) / common::kBundleIdentifier / "webview";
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
  bridge_ = std::make_unique<desktop::Bridge>(*table_, std::move(plugins), config_.plugin_permissions);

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
    std::vector<GFile*> files;
    for (const auto& document : documents) {
      if (g_uri_peek_scheme(document.c_str())) {
        if (auto path = desktop::path_from_file_url(document)) files.push_back(g_file_new_for_path(path->c_str()));
      } else {
        files.push_back(g_file_new_for_commandline_arg(document.c_str()));
      }
    }
    if (!documents.empty()) {
      if (!files.empty()) g_application_open(G_APPLICATION(app_), files.data(), static_cast<gint>(files.size()), "");
    } else {
      g_application_activate(G_APPLICATION(app_));
    }
    for (GFile* file : files) g_object_unref(file);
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
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_));
  if (bus) g_object_ref(bus);
  char* argv0[] = {start_.page_args.empty() ? const_cast<char*>("velmora") : start_.page_args[0].data(),
                   nullptr};
  const int status = g_application_run(G_APPLICATION(app_), 1, argv0);
  finish();

  if (restart_) {
    if (bus) g_dbus_connection_close_sync(bus, nullptr, nullptr);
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
  gate_.close();
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  // Releasing the web context ends WebKit's helper processes in order: the network process
  // closes its storage (local storage written moments ago included) before it goes.
  if (context_) {
    g_object_unref(context_);
    context_ = nullptr;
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
    self->run_event_handler_(*self, RunEvent{RunEvent::Kind::opened, std::exchange(self->pending_urls_, {})});
}

void Shell::on_open(GApplication* app, GFile** files, gint n, const gchar*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (!self->window_) on_activate(GTK_APPLICATION(app), data);
  RunEvent event{RunEvent::Kind::opened, {}};
  for (gint i = 0; i < n; ++i) {
    char* uri = g_file_get_uri(files[i]);
    event.urls.emplace_back(uri);
    g_free(uri);
  }
  if (self->run_event_handler_) self->run_event_handler_(*self, event);
}

WebKitWebContext* Shell::create_web_context() {
  const auto data_dir = web_data_dir();
  const auto cache_dir =
      std::filesystem::path(g_get_user_cache_dir()) / config_.identity.identifier / "webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // One page that never browses: the smallest cache model.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(desktop::kAppScheme).c_str(),
                                         on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmora");
  if (start_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return context;
}

void Shell::create_main_window() {
  const desktop::WindowConfig& config = config_.windows.front();
  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  // No title-bar overlay on GTK: a normal decorated window with the menu bar under its title.
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_decorated(window_, config.decorated);
  if (config.maximized) gtk_window_maximize(window_);
  if (config.fullscreen) gtk_window_fullscreen(window_);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_add_accel_group(window_, accel_group_);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);

  context_ = create_web_context();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmora", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::velmora",
                   G_CALLBACK(on_script_message), this);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation", start_.automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(content);
  view_ = WEBKIT_WEB_VIEW(view);
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A page of text and forms: software drawing needs about 90 MiB less in the web process and
  // starts it faster than compositing through GL.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // A script (or the automation session) closing the view closes the window; so does a close
  // request the page let through.
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (menu_bar_) gtk_box_pack_start(GTK_BOX(box), menu_bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(view);
  webkit_web_view_load_uri(view_, (std::string(desktop::kAppOrigin) + "/" + config.page).c_str());
}

void Shell::request_close() {
  if (window_) gtk_window_close(window_);
  else g_application_quit(G_APPLICATION(app_));
}

namespace {

// The page's answer to a close request: true when one of its beforeunload handlers held it back.
constexpr const char* kCloseRequestScript =
    "(() => { const e = new Event('beforeunload', { cancelable: true }); dispatchEvent(e); "
    "return e.defaultPrevented; })()";

// The page's answer to the menu's undo or redo: true when its editor took the command.
std::string history_request_script(bool redo) {
  return std::string("(() => { const e = new CustomEvent('velmora-history', { cancelable: true, detail: '") +
         (redo ? "redo" : "undo") + "' }); dispatchEvent(e); return e.defaultPrevented; })()";
}

}  // namespace

gboolean Shell::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->page_let_close_ || !self->view_ || !self->gate_.is_open() ||
      !webkit_web_view_get_is_web_process_responsive(self->view_))
    return FALSE;
  webkit_web_view_evaluate_javascript(
      self->view_, kCloseRequestScript, -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        const bool held = value && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        // Held back: the page settles its unsaved edits and ends the application itself.
        if (!held) static_cast<Shell*>(data)->close_now();
      },
      self);
  return TRUE;
}

gboolean Shell::on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
  // Runs before GTK's own handling, which tries the accelerators before the focused view. A key the
  // page leaves comes back from the view (WebKit hands it to GTK again), passes the view this time
  // and reaches the accelerator.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (!focus || !WEBKIT_IS_WEB_VIEW(focus) || !page_sees_key_first(*event)) return FALSE;
  return gtk_window_propagate_key_event(GTK_WINDOW(window), event);
}

void Shell::undo_or_redo(bool redo) {
  if (!view_) return;
  const char* command = redo ? WEBKIT_EDITING_COMMAND_REDO : WEBKIT_EDITING_COMMAND_UNDO;
  if (!gate_.is_open() || !webkit_web_view_get_is_web_process_responsive(view_)) {
    webkit_web_view_execute_editing_command(view_, command);
    return;
  }
  const std::string script = history_request_script(redo);
  webkit_web_view_evaluate_javascript(
      view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        const bool taken = value && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        if (!taken) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(view), static_cast<const char*>(data));
      },
      const_cast<char*>(command));
}

void Shell::close_now() {
  page_let_close_ = true;
  if (window_) gtk_window_close(window_);
}

void Shell::on_view_close(WebKitWebView*, gpointer data) {
  static_cast<Shell*>(data)->close_now();
}

void Shell::on_window_destroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  self->gate_.close();
  self->window_ = nullptr;
  self->view_ = nullptr;
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  const auto& identity = self->config_.identity;
  webkit_application_info_set_name(info, identity.package_name.c_str());
  webkit_application_info_set_version(info, identity.parsed_version.major,
                                      identity.parsed_version.minor, identity.parsed_version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the one window there is; it never gets a second view.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) -> WebKitWebView* {
                     return static_cast<Shell*>(shell)->view_;
                   }),
                   self);
}

void Shell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  const auto path = desktop::asset_path_for_url(webkit_uri_scheme_request_get_uri(request));
  const PageAsset* asset = path ? find_page_asset(*path) : nullptr;
  int status = 404;
  const char* reason = "Not Found";
  std::string body = "Not Found";
  std::string type = "text/plain; charset=utf-8";
  if (asset) {
    if (auto data = decompress_asset(*asset)) {
      status = 200;
      reason = "OK";
      body = std::move(*data);
      type = desktop::content_type_for(*path);
    } else {
      status = 500;
      reason = "Internal Server Error";
      body = data.error();
    }
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  if (!self->config_.content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy",
                                self->config_.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is ever downloaded.
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  // The page opens no second window, not even of its own.
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const desktop::NavigationVerdict verdict =
      new_window ? desktop::judge_navigation(uri ? uri : "", gesture)
                 : self->navigation_.judge(uri ? uri : "", gesture);
  switch (verdict) {
    case desktop::NavigationVerdict::allow:
      if (new_window) webkit_policy_decision_ignore(decision);
      else webkit_policy_decision_use(decision);
      break;
    case desktop::NavigationVerdict::open_externally:
      webkit_policy_decision_ignore(decision);
      (void)desktop::open_url(*self, uri);
      break;
    case desktop::NavigationVerdict::refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

gboolean Shell::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  auto slot = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  auto respond = [self, slot](std::string envelope) {
    if (!self->view_) return;  // the window is gone: nobody waits
    JSCValue* text = jsc_value_new_string(slot->context, envelope.c_str());
    webkit_script_message_reply_return_value(slot->reply, text);
    g_object_unref(text);
  };
  // Only the application's own page, shown in the main frame, may use the channel.
  const char* page = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
  if (!page || !desktop::is_app_page_url(page)) {
    respond(desktop::reply_envelope(fail("the bridge answers only the application's own page")));
    return TRUE;
  }
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  const std::string message = raw ? raw : "";
  g_free(raw);
  self->bridge_->handle(message, respond);
  return TRUE;
}

void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->gate_.hold();
    ++self->load_generation_;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->probe_page(self->load_generation_, kProbeAttempts);
    note_first_paint(*self);
  }
}

void Shell::probe_page(unsigned generation, int attempts_left) {
  if (!view_ || generation != load_generation_ || gate_.is_open() || gate_.is_closed()) return;
  struct Probe {
    Shell* shell;
    unsigned generation;
    int attempts_left;
  };
  webkit_web_view_evaluate_javascript(
      view_, desktop::kPageListensScript, -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        const bool listens = value && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        Shell* shell = probe->shell;
        if (!shell->view_ || probe->generation != shell->load_generation_) return;
        if (listens) {
          for (const auto& script : shell->gate_.open()) shell->deliver(script);
        } else if (probe->attempts_left > 1) {
          g_timeout_add(kProbeIntervalMs, +[](gpointer data) -> gboolean {
            std::unique_ptr<Probe> next(static_cast<Probe*>(data));
            next->shell->probe_page(next->generation, next->attempts_left);
            return G_SOURCE_REMOVE;
          }, new Probe{shell, probe->generation, probe->attempts_left - 1});
        }
      },
      new Probe{this, generation, attempts_left});
}

void Shell::deliver(std::string script) {
  const std::string now = gate_.offer(std::move(script));
  if (now.empty() || !view_) return;
  webkit_web_view_evaluate_javascript(view_, now.c_str(), static_cast<gssize>(now.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void Shell::select_file_dialog(desktop::DialogDone done) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(nullptr, window_, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "マークダウン・テキスト");
  // Glob patterns are case-sensitive: spell each extension in both cases.
  for (const char* pattern : {"*.[Mm][Dd]", "*.[Mm][Aa][Rr][Kk][Dd][Oo][Ww][Nn]", "*.[Tt][Xx][Tt]"})
    gtk_file_filter_add_pattern(filter, pattern);
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), filter);
  show_file_chooser(native, std::move(done));
}

void Shell::select_folder_dialog(desktop::DialogDone done) {
  show_file_chooser(gtk_file_chooser_native_new(nullptr, window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                nullptr, nullptr),
                    std::move(done));
}

void Shell::read_clipboard_text(desktop::ClipboardDone done) {
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(
      clipboard,
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<desktop::ClipboardDone> done(static_cast<desktop::ClipboardDone*>(data));
        // GTK gives no text both for an empty clipboard and for one whose owner did not answer.
        std::optional<std::string> value;
        if (text) value = common::lossy_utf8(text);
        (*done)(std::move(value));
      },
      new desktop::ClipboardDone(std::move(done)));
}

common::Result<void> Shell::emit(std::string_view event, const common::json::Value& payload) {
  run_on_main([this, script = desktop::emit_script(event, common::json::compact(payload))]() mutable {
    deliver(std::move(script));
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
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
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
