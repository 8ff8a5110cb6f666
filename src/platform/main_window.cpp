// The window: the menu bar over the web view, and what it does with closing, keys and the
// editing history (see shell.hpp).
#include <string>

#include "desktop/navigation.hpp"
#include "platform/navigation_policy.hpp"
#include "platform/page_events.hpp"
#include "platform/script_channel.hpp"
#include "platform/shell.hpp"
#include "platform/web_context.hpp"

namespace platform {

namespace {

// The page's answer to a close request: true when one of its beforeunload handlers held it back.
constexpr const char* kCloseRequestScript =
    "(() => { const e = new Event('beforeunload', { cancelable: true }); dispatchEvent(e); "
    "return e.defaultPrevented; })()";

// The page's answer to the menu's undo or redo: true when its editor took the command.
std::string history_request_script(bool redo) {
  return std::string(
             "(() => { const e = new CustomEvent('velmora-history', { cancelable: true, detail: "
             "'") +
         (redo ? "redo" : "undo") + "' }); dispatchEvent(e); return e.defaultPrevented; })()";
}

}  // namespace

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

  const auto current_view = [this] { return view_; };
  context_ = create_web_context(config_, start_.automation, current_view);
  const auto content = adopt_ref(webkit_user_content_manager_new());
  open_script_channel(content.get(), *bridge_, current_view);
  GtkWidget* view = GTK_WIDGET(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content.get(),
      "is-controlled-by-automation", start_.automation ? TRUE : FALSE, nullptr));
  view_ = WEBKIT_WEB_VIEW(view);
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view_));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A page of text and forms: software drawing needs about 90 MiB less in the web process and
  // starts it faster than compositing through GL.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  events_.watch(view_, [this] { note_first_paint(*this); });
  apply_navigation_policy(view_, navigation_, *this);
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

gboolean Shell::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->page_let_close_ || !self->view_ || !self->events_.page_listens() ||
      !webkit_web_view_get_is_web_process_responsive(self->view_))
    return FALSE;
  ask_page(self->view_, kCloseRequestScript, [self](bool held) {
    // Held back: the page settles its unsaved edits and ends the application itself.
    if (!held) self->close_now();
  });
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
  if (!events_.page_listens() || !webkit_web_view_get_is_web_process_responsive(view_)) {
    webkit_web_view_execute_editing_command(view_, command);
    return;
  }
  // The view is the evaluation's own, alive while it answers.
  ask_page(view_, history_request_script(redo), [view = view_, command](bool taken) {
    if (!taken) webkit_web_view_execute_editing_command(view, command);
  });
}

void Shell::close_now() {
  page_let_close_ = true;
  if (window_) gtk_window_close(window_);
}

void Shell::on_view_close(WebKitWebView*, gpointer data) { static_cast<Shell*>(data)->close_now(); }

void Shell::on_window_destroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  self->events_.close();
  self->window_ = nullptr;
  self->view_ = nullptr;
}

}  // namespace platform
