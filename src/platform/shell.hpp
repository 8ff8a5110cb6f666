// The desktop shell on GTK 3 and WebKitGTK 4.1: one GtkApplication (unique per session, opening
// files handed over by the system), one window with the application menu over a web view that
// shows the embedded page, and the page's channel to the command table.
//
// The shell holds the application's life cycle and the window; its parts live beside it:
// web_context (storage, automation), page_scheme (serving the page), navigation_policy,
// script_channel (the page's calls), page_events (events to the page, and questions to it),
// dialogs, clipboard, secret_store, app_menu_gtk. gobject_ref.hpp holds GLib references.
//
// Threads: everything here runs on the main thread except `emit` and `run_on_main`, which
// only post to it. The shell lives until the process ends (APP_HANDLE points to it).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime.hpp"
#include "desktop/app_config.hpp"
#include "desktop/bridge.hpp"
#include "desktop/command_table.hpp"
#include "desktop/navigation.hpp"
#include "desktop/platform.hpp"
#include "platform/gobject_ref.hpp"
#include "platform/page_events.hpp"

namespace platform {

class Shell;

// The registrations of the application, collected in the order of assembly and applied when
// the application is built.
struct ShellBuilder {
  std::vector<desktop::PluginFactory> plugins;
  std::function<common::Result<GtkWidget*>(Shell&)> menu_factory;
  std::function<void(Shell&, std::string_view item_id)> menu_event_handler;
  std::function<void(Shell&)> setup_hook;
};

// What the run loop hands to the run-event handler.
struct RunEvent {
  enum class Kind { ready, opened, exit } kind = Kind::ready;
  std::vector<std::string> urls;  // opened: the documents' URLs, in the system's order
};

struct ProcessStart {
  std::vector<std::string> args;       // the process's arguments, args[0] the program
  std::vector<std::string> page_args;  // the same without the shell's own "--automation"
  std::string executable;              // the running executable's path, for a restart
  bool automation = false;             // WebKitWebDriver drives the window
};

class Shell final : public desktop::Platform, public desktop::ProcessControl {
 public:
  // Builds the application from the registrations and the configuration: GTK and the display,
  // the command table on its run time, the plug-ins and the menu. The failure text when the
  // display cannot be opened contains "cannot open display".
  static common::Result<Shell*> build(ShellBuilder builder, desktop::AppConfig config,
                                      ProcessStart start);

  // Runs the event loop until the application quits; the exit status.
  int run(std::function<void(Shell&, const RunEvent&)> run_event_handler);

  // desktop::Platform
  void select_file_dialog(desktop::DialogDone done) override;
  void select_folder_dialog(desktop::DialogDone done) override;
  void read_clipboard_text(desktop::ClipboardDone done) override;
  common::Result<void> emit(std::string_view event, const common::json::Value& payload) override;
  common::Result<void> spawn(const desktop::SpawnRequest& request) override;
  void run_on_main(std::function<void()> fn) override;
  common::Result<std::optional<std::string>> read_secret(std::string_view name) override;
  common::Result<void> write_secret(std::string_view name, std::string_view value) override;

  // desktop::ProcessControl
  void exit(int code) override;
  void restart() override;

  GtkApplication* application() const { return app_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  const desktop::AppConfig& config() const { return config_; }
  GtkAccelGroup* accel_group() const { return accel_group_; }
  // The About panel, built with the menu; shown by its item.
  void set_about_dialog(GtkWidget* dialog) { about_ = dialog; }
  GtkWidget* about_dialog() const { return about_; }
  GtkWidget* menu_bar() const { return menu_bar_; }
  // A chosen menu item, on the main thread: goes to the menu-event handler.
  void menu_event(std::string_view item_id);
  // Closing the window (its close button, Close Window, Quit) asks the page first: a
  // beforeunload event goes to it, and a page that holds it back (unsaved edits) keeps the window
  // and ends the application itself once they are settled. A page that is not listening or not
  // responding is not asked.
  void request_close();
  // Undo and redo from the menu or its accelerators (which GTK handles before the view sees the
  // key). The page's editor keeps its own history, so the page is offered the command first; when
  // it does not take it (the focus is in another field), the web view's editing command runs.
  void undo_or_redo(bool redo);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  Shell(ShellBuilder builder, desktop::AppConfig config, ProcessStart start);
  common::Result<void> build_parts();
  void create_main_window();
  void finish();
  void close_now();

  static void on_activate(GtkApplication* app, gpointer self);
  static void on_open(GApplication* app, GFile** files, gint n, const gchar* hint, gpointer self);
  static void on_window_destroyed(GtkWidget* window, gpointer self);
  static gboolean on_delete_event(GtkWidget* window, GdkEvent* event, gpointer self);
  static gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);

  ShellBuilder builder_;
  desktop::AppConfig config_;
  ProcessStart start_;
  std::thread::id main_thread_;
  std::function<void(Shell&, const RunEvent&)> run_event_handler_;

  std::unique_ptr<common::Runtime> runtime_;
  std::unique_ptr<desktop::CommandTable> table_;
  std::unique_ptr<desktop::Bridge> bridge_;

  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // cleared when the view is finalised
  GObjectRef<WebKitWebContext> context_;
  GtkWidget* menu_bar_ = nullptr;
  GtkWidget* about_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;

  PageEvents events_;
  desktop::NavigationGuard navigation_;
  std::vector<std::string> pending_urls_;  // documents of our own start, until the window exists
  int exit_code_ = 0;
  bool restart_ = false;
  bool page_let_close_ = false;  // the page let a close request through
};

// The menu factory and the menu-event handler (app_menu_gtk.cpp).
common::Result<GtkWidget*> build_app_menu(Shell& shell);
// The menu accelerators whose keys go to the page first (Quit, Close Window, Undo, Redo): in the
// page's key queue they come after every key typed before them, where GTK would act on them at
// once. The menu acts on them only when the page leaves them (its editor takes undo itself).
bool page_sees_key_first(const GdkEventKey& event);
void handle_menu_event(Shell& shell, std::string_view item_id);

// The credential store over the Secret Service (secret_store.cpp).
common::Result<std::optional<std::string>> read_stored_secret(std::string_view name);
common::Result<void> write_stored_secret(std::string_view name, std::string_view value);

// Test-only: with VELMORA_TEST_DUMP_DIR set, the running window writes its process id there,
// and on SIGUSR2 a description of its menu and About panel (ui.json) read from the live GTK
// objects and a picture of the window (window.png); paint.json holds the page's first paint.
void install_test_hooks(Shell& shell);
void note_first_paint(Shell& shell);

}  // namespace platform
