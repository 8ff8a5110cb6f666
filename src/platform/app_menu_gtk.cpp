// The application menu on GTK: a GtkMenuBar built from the menu table, with the accelerators
// in the window's GtkAccelGroup. Items of our own become page events through the menu-event
// handler; the predefined items are carried out here. GTK has no Services menu and cannot hide
// other applications: those two items are shown but disabled.
#include <array>
#include <cstring>
#include <string>

#include "common/json.hpp"
#include "desktop/app_menu.hpp"
#include "platform/shell.hpp"

namespace platform {

namespace {

// "CmdOrCtrl+Shift+O" -> GDK key and modifiers; false for a spelling this table never uses.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  // Returning false can leave a partial result: for "Ctrl+Foo+x", mods already holds Control while
  // key is still 0. Callers must test the result before using either output.
  key = 0;
  mods = GdkModifierType(0);
  std::size_t start = 0;
  // Each turn takes the text up to the next plus sign. "CmdOrCtrl+Shift+O" gives "CmdOrCtrl"
  // (start 0), "Shift" (start 10) and "O" (start 16). The last part has no plus after it and is
  // the key, so modifiers must come first.
  while (start <= text.size()) {
    const auto plus = text.find('+', start);
    const std::string part =
        text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    if (plus == std::string::npos) {
      // Lower-casing makes "O" and "o" the same key, and page_sees_key_first lower-cases the
      // pressed key to match. Shift therefore counts only when it is spelled out as a modifier.
      // GDK answers an unknown or empty name with VoidSymbol, which is refused below.
      key = gdk_keyval_to_lower(gdk_keyval_from_name(part.c_str()));
      return key != GDK_KEY_VoidSymbol && key != 0;
    }
    if (part == "CmdOrCtrl" || part == "Ctrl")
      mods = GdkModifierType(mods | GDK_CONTROL_MASK);
    else if (part == "Shift")
      mods = GdkModifierType(mods | GDK_SHIFT_MASK);
    else if (part == "Alt")
      mods = GdkModifierType(mods | GDK_MOD1_MASK);
    else
      return false;
    start = plus + 1;
  }
  return false;
}

// The platform's own shortcuts for its predefined items on GTK desktops.
const char* platform_accelerator(desktop::MenuAction action) {
  // build_app_menu falls back on these only for an item whose spec names no accelerator. Null
  // means the action has no shortcut here.
  switch (action) {
    case desktop::MenuAction::quit:
      return "Ctrl+q";
    case desktop::MenuAction::close_window:
      return "Ctrl+w";
    case desktop::MenuAction::undo:
      return "Ctrl+z";
    case desktop::MenuAction::redo:
      return "Ctrl+Shift+z";
    case desktop::MenuAction::fullscreen:
      return "F11";
    default:
      return nullptr;
  }
}

const char* action_name(desktop::MenuAction action) {
  using A = desktop::MenuAction;
  // There is no default case, so a compiler that warns about unhandled enumerators points out a
  // new action without a name.
  switch (action) {
    case A::custom:
      return "custom";
    case A::separator:
      return "separator";
    case A::about:
      return "about";
    case A::services:
      return "services";
    case A::hide:
      return "hide";
    case A::hide_others:
      return "hide-others";
    case A::show_all:
      return "show-all";
    case A::quit:
      return "quit";
    case A::close_window:
      return "close-window";
    case A::undo:
      return "undo";
    case A::redo:
      return "redo";
    case A::cut:
      return "cut";
    case A::copy:
      return "copy";
    case A::paste:
      return "paste";
    case A::select_all:
      return "select-all";
    case A::fullscreen:
      return "fullscreen";
    case A::minimize:
      return "minimize";
    case A::maximize:
      return "maximize";
    case A::bring_all_to_front:
      return "bring-all-to-front";
  }
  return "";
}

void edit(Shell& shell, const char* command) {
  // Without a web view the command is dropped.
  if (shell.view()) webkit_web_view_execute_editing_command(shell.view(), command);
}

void carry_out(Shell& shell, desktop::MenuAction action) {
  using A = desktop::MenuAction;
  // The window may be null, so each case that acts on it directly tests it first.
  GtkWindow* window = shell.window();
  switch (action) {
    case A::about:
      if (GtkWidget* about = shell.about_dialog()) {
        // The parent is set at each showing, as build_about knows no window.
        gtk_window_set_transient_for(GTK_WINDOW(about), window);
        gtk_window_present(GTK_WINDOW(about));
      }
      break;
    case A::hide:
    case A::minimize:
      if (window) gtk_window_iconify(window);
      break;
    case A::show_all:
    case A::bring_all_to_front:
      if (window) gtk_window_present(window);
      break;
    case A::quit:
    case A::close_window:
      // One window: closing it quits, and either way the page is asked first.
      shell.request_close();
      break;
    case A::undo:
      shell.undo_or_redo(false);
      break;
    case A::redo:
      shell.undo_or_redo(true);
      break;
    case A::cut:
      edit(shell, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case A::copy:
      edit(shell, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case A::paste:
      edit(shell, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case A::select_all:
      edit(shell, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case A::fullscreen:
      if (window) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        // GTK 3 has no query for fullscreen as it has for maximized, so the state is read from the
        // GdkWindow. That is null until the widget is realized, and the window then counts as not
        // fullscreen.
        const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        if (full)
          gtk_window_unfullscreen(window);
        else
          gtk_window_fullscreen(window);
      }
      break;
    case A::maximize:
      if (window) {
        if (gtk_window_is_maximized(window))
          gtk_window_unmaximize(window);
        else
          gtk_window_maximize(window);
      }
      break;
    // Nothing to do: the first two are insensitive, custom items go to menu_event instead, and
    // separators get no handler.
    case A::services:
    case A::hide_others:
    case A::custom:
    case A::separator:
      break;
  }
}

// What an item's "activate" handler needs. The spec is held by value, so it does not depend on the
// menu table after the building loop; the shell is only pointed to and must outlive the items.
struct ItemData {
  Shell* shell;
  desktop::MenuItemSpec spec;
};

GtkWidget* build_about(const desktop::AboutMetadata& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  GtkAboutDialog* panel = GTK_ABOUT_DIALOG(dialog);
  gtk_about_dialog_set_program_name(panel, about.name.c_str());
  gtk_about_dialog_set_version(panel, about.version.c_str());
  gtk_about_dialog_set_comments(panel, about.comments.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Closing hides the panel; it is shown again by the next choice of the item.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_hide), nullptr);
  // gtk_widget_hide_on_delete returns TRUE, which stops GTK from destroying the dialog, so that
  // carry_out can present the same one again.
  g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  return dialog;
}

}  // namespace

// True when the key press is exactly the quit, close, undo or redo shortcut; F11 is not among
// them.
bool page_sees_key_first(const GdkEventKey& event) {
  struct Accelerator {
    guint key = 0;
    GdkModifierType mods{};
    bool parsed = false;
  };
  // Asked on every key press: the accelerators are read once.
  static const auto accelerators = [] {
    std::array<Accelerator, 4> out;
    // Every action listed here needs a non-null platform_accelerator, because the result is turned
    // into a std::string unchecked. The array size above must match this list.
    const desktop::MenuAction actions[] = {desktop::MenuAction::quit,
                                           desktop::MenuAction::close_window,
                                           desktop::MenuAction::undo, desktop::MenuAction::redo};
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i].parsed = parse_accelerator(platform_accelerator(actions[i]), out[i].key, out[i].mods);
    return out;
  }();
  // Masking drops Caps Lock, Num Lock and the mouse buttons from the state, while these three must
  // match exactly. Ctrl+Shift+Z arrives as "Z", becomes "z" with Control and Shift, and so matches
  // redo but not undo.
  constexpr auto kModifiers = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  const guint pressed = gdk_keyval_to_lower(event.keyval);
  const auto held = GdkModifierType(event.state & kModifiers);
  for (const auto& accelerator : accelerators)
    if (accelerator.parsed && accelerator.key == pressed && accelerator.mods == held) return true;
  return false;
}

common::Result<GtkWidget*> build_app_menu(Shell& shell) {
  shell.set_about_dialog(build_about(desktop::about_metadata()));
  GtkWidget* bar = gtk_menu_bar_new();
  // F10 belongs to the page (zen mode); GTK would take it to open the menu bar instead.
  g_object_set(gtk_widget_get_settings(bar), "gtk-menu-bar-accel", nullptr, nullptr);
  for (const auto& menu_spec : desktop::app_menu_spec()) {
    GtkWidget* top = gtk_menu_item_new_with_label(menu_spec.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), shell.accel_group());
    for (const auto& spec : menu_spec.items) {
      if (spec.action == desktop::MenuAction::separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* item = gtk_menu_item_new_with_label(spec.label.c_str());
      gtk_widget_set_name(item, spec.action == desktop::MenuAction::custom
                                    ? spec.id.c_str()
                                    : action_name(spec.action));
      // The table's own accelerator wins over the platform's; an empty string means the item gets
      // none.
      const std::string accelerator =
          !spec.accelerator.empty()
              ? spec.accelerator
              : (platform_accelerator(spec.action) ? platform_accelerator(spec.action) : "");
      if (!accelerator.empty()) {
        guint key;
        GdkModifierType mods;
        // One unreadable spelling fails the whole menu instead of leaving an item without its
        // shortcut.
        if (!parse_accelerator(accelerator, key, mods))
          return common::fail("cannot read the accelerator " + accelerator);
        // The shortcut emits the same "activate" signal as a click, so both run the handler
        // connected below.
        gtk_widget_add_accelerator(item, "activate", shell.accel_group(), key, mods,
                                   GTK_ACCEL_VISIBLE);
      }
      if (spec.action == desktop::MenuAction::services ||
          spec.action == desktop::MenuAction::hide_others)
        gtk_widget_set_sensitive(item, FALSE);
      // Each item owns one ItemData. GLib calls the second lambda when the connection goes away,
      // as when the item is destroyed, and that frees it.
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* item = static_cast<ItemData*>(data);
            if (item->spec.action == desktop::MenuAction::custom)
              item->shell->menu_event(item->spec.id);
            else
              carry_out(*item->shell, item->spec.action);
          }),
          new ItemData{&shell, spec},
          +[](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // The bar still has its floating reference, so the container it is added to becomes its owner.
  return bar;
}

void handle_menu_event(Shell& shell, std::string_view item_id) {
  // An id that maps to no event is ignored; otherwise the event goes out with a null payload, and
  // a failure to emit is dropped.
  if (auto event = desktop::menu_event_for(item_id)) (void)shell.emit(*event, nullptr);
}

}  // namespace platform
