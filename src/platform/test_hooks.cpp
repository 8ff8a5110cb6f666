// Test-only views into the running window, switched on by VELMORA_TEST_DUMP_DIR. The window
// writes its process id there at start; on SIGUSR2 it describes its menu, accelerators and
// About panel as read from the live GTK objects (ui.json) and takes a picture of itself
// (window.png, and screen.png of the whole screen); once the page has painted, paint.json gives the
// time of that first paint.
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.hpp"
#include "platform/gobject_ref.hpp"
#include "platform/shell.hpp"

namespace platform {

namespace {

using Json = common::json::OrderedValue;

// An unset and an empty variable both give nullopt, which install_test_hooks, dump and
// note_first_paint take as switched off.
std::optional<std::filesystem::path> dump_dir() {
  const char* dir = std::getenv("VELMORA_TEST_DUMP_DIR");
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

// The text goes to a neighbouring ".partial" file and is then renamed over the target. A rename
// within one folder replaces the name in one step, so a test waiting for the file never reads half
// of it.
void write_file(const std::filesystem::path& path, const std::string& text) {
  const auto partial = path.string() + ".partial";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the rename. A named stream would still be open there and could hold back unwritten text.
  std::ofstream(partial, std::ios::binary) << text;
  std::filesystem::rename(partial, path);
}

// The accelerators bound to an item in its accel group, as "Ctrl+Shift+O".
Json accelerators_of(GtkWidget* item) {
  Json out = Json::array();
  // GTK allocates the list but keeps the closures, so only the list is freed below.
  GList* closures = gtk_widget_list_accel_closures(item);
  for (GList* l = closures; l; l = l->next) {
    auto* closure = static_cast<GClosure*>(l->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    if (!group) continue;
    // The search goes by the closure's identity, not by key, so it finds the entry tied to this
    // very item. The key returned belongs to the group and is not freed here.
    GtkAccelKey* key = gtk_accel_group_find(
        group, +[](GtkAccelKey*, GClosure* c, gpointer wanted) -> gboolean { return c == wanted; },
        closure);
    if (!key) continue;
    std::string text;
    // The fixed order gives one spelling per combination: the key "o" with the Shift and Control
    // masks set becomes "Ctrl+", then "Shift+", then the upper-cased "O".
    if (key->accel_mods & GDK_CONTROL_MASK) text += "Ctrl+";
    if (key->accel_mods & GDK_MOD1_MASK) text += "Alt+";
    if (key->accel_mods & GDK_SHIFT_MASK) text += "Shift+";
    text += gdk_keyval_name(gdk_keyval_to_upper(key->accel_key));
    out.push_back(text);
  }
  g_list_free(closures);
  return out;
}

// Walks two levels, the titles of the bar and the direct items of each. An item with a submenu of
// its own would be listed as a plain entry, without its children.
Json describe_menu(GtkWidget* bar) {
  Json menus = Json::array();
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* t = tops; t; t = t->next) {
    GtkMenuItem* top = GTK_MENU_ITEM(t->data);
    Json menu;
    menu["title"] = gtk_menu_item_get_label(top);
    // Where the title sits in the window, for a click on it.
    GtkAllocation box;
    gtk_widget_get_allocation(GTK_WIDGET(top), &box);
    int x = 0, y = 0;
    // The allocation's own x and y do not count from the toplevel, so the title's corner (0, 0) is
    // translated instead and the box supplies just width and height. When GTK cannot translate, it
    // stores nothing and both stay 0.
    gtk_widget_translate_coordinates(GTK_WIDGET(top), gtk_widget_get_toplevel(GTK_WIDGET(top)), 0,
                                     0, &x, &y);
    menu["box"] = Json::array({x, y, box.width, box.height});
    menu["items"] = Json::array();
    GtkWidget* submenu = gtk_menu_item_get_submenu(top);
    // A title without a submenu gives a null list, which the loop and g_list_free both accept, so
    // its "items" stays an empty array.
    GList* items = submenu ? gtk_container_get_children(GTK_CONTAINER(submenu)) : nullptr;
    for (GList* i = items; i; i = i->next) {
      GtkWidget* item = GTK_WIDGET(i->data);
      Json entry;
      // A separator carries this one key, so a reader must test for it before asking for "id" or
      // "label".
      if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
        entry["separator"] = true;
      } else {
        // The id travels as the widget's name; for a widget that was never named, GTK returns its
        // type name here.
        entry["id"] = gtk_widget_get_name(item);
        entry["label"] = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
        entry["accelerators"] = accelerators_of(item);
        // This is the item's own flag, whatever its parents' state. The cast turns gboolean, an
        // int, into a bool, so that JSON shows true or false and not a number.
        entry["enabled"] = static_cast<bool>(gtk_widget_get_sensitive(item));
      }
      menu["items"].push_back(entry);
    }
    g_list_free(items);
    menus.push_back(menu);
  }
  g_list_free(tops);
  return menus;
}

// Without a dialog the untouched default value is returned. With one, each key is present, and a
// text that was not set is null.
Json describe_about(GtkWidget* dialog) {
  Json about;
  if (!dialog) return about;
  GtkAboutDialog* panel = GTK_ABOUT_DIALOG(dialog);
  auto text = [](const gchar* value) { return value ? Json(value) : Json(nullptr); };
  about["name"] = text(gtk_about_dialog_get_program_name(panel));
  about["version"] = text(gtk_about_dialog_get_version(panel));
  about["comments"] = text(gtk_about_dialog_get_comments(panel));
  about["copyright"] = text(gtk_about_dialog_get_copyright(panel));
  about["website"] = text(gtk_about_dialog_get_website(panel));
  const gchar* const* authors = gtk_about_dialog_get_authors(panel);
  // The array ends with a null pointer, so a null first entry means no authors. Just the first
  // author is reported.
  about["authors"] = authors && authors[0] ? Json(authors[0]) : Json(nullptr);
  return about;
}

// Writes ui.json last, after both pictures, so a test that waits for a new ui.json finds the
// pictures of the same signal already in place. Each path returns G_SOURCE_CONTINUE, because any
// other answer would remove the source and later signals would go unanswered.
gboolean dump(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  auto dir = dump_dir();
  if (!dir) return G_SOURCE_CONTINUE;
  Json ui;
  Json window;
  // Before the window exists "window" keeps its default value, and the rest of the description is
  // still written.
  if (GtkWindow* w = shell->window()) {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    window["title"] = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
    window["width"] = width;
    window["height"] = height;
    window["decorated"] = static_cast<bool>(gtk_window_get_decorated(w));
    window["resizable"] = static_cast<bool>(gtk_window_get_resizable(w));
    // A widget has no GdkWindow until it is realised; the picture is then skipped, while title and
    // size are still reported.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
      if (const auto picture = adopt_ref(gdk_pixbuf_get_from_window(
              gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk)))) {
        const auto path = (*dir / "window.png").string();
        // gdk_pixbuf_save writes the file itself, so the partial-then-rename step of write_file is
        // repeated here. The format is passed by name, so the ".partial" ending does not matter.
        gdk_pixbuf_save(picture.get(), (path + ".partial").c_str(), "png", nullptr, nullptr);
        std::filesystem::rename(path + ".partial", path);
      }
    }
  }
  // The whole screen too: dialogs are windows of their own.
  GdkWindow* root = gdk_get_default_root_window();
  if (const auto screen = adopt_ref(gdk_pixbuf_get_from_window(
          root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)))) {
    const auto path = (*dir / "screen.png").string();
    gdk_pixbuf_save(screen.get(), (path + ".partial").c_str(), "png", nullptr, nullptr);
    std::filesystem::rename(path + ".partial", path);
  }
  ui["window"] = window;
  ui["menus"] = shell->menu_bar() ? describe_menu(shell->menu_bar()) : Json::array();
  ui["about"] = describe_about(shell->about_dialog());
  write_file(*dir / "ui.json", common::json::pretty(ui));
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The folder is made first because write_file does not create it. The signal source keeps a bare
// pointer to the shell and is not removed here, which relies on the shell living until the process
// ends.
void install_test_hooks(Shell& shell) {
  auto dir = dump_dir();
  if (!dir) return;
  std::filesystem::create_directories(*dir);
  write_file(*dir / "pid", std::to_string(::getpid()));
  // GLib calls dump from the main loop, not inside the signal handler itself, so it may allocate
  // memory and use GTK.
  g_unix_signal_add(SIGUSR2, dump, &shell);
}

void note_first_paint(Shell& shell) {
  if (!dump_dir() || !shell.view()) return;
  // The flag is set after the checks above, so a call made before the view exists does not use up
  // the one measurement.
  static bool noted = false;
  if (noted) return;
  noted = true;
  // The text is the body of an async function, hence the bare await and return. Without a paint
  // entry it waits for two animation frames: the second callback comes after the first frame had
  // its turn to be painted. The paint time counts from the origin: an origin of 1000 and a paint
  // of 250 mean 1250.
  static constexpr const char* kScript = R"(
    const origin = performance.timeOrigin;
    const paint = performance.getEntriesByType('paint').find(e => e.name === 'first-contentful-paint');
    if (paint) return JSON.stringify({time_origin_ms: origin, first_paint_ms: paint.startTime, source: 'paint-timing'});
    await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));
    return JSON.stringify({time_origin_ms: origin, first_paint_ms: performance.now(), source: 'animation-frame'});
  )";
  // The length of -1 marks the script as null-terminated. The callback captures nothing, so it can
  // be a plain C function pointer, and it asks for the folder again.
  webkit_web_view_call_async_javascript_function(
      shell.view(), kScript, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer) {
        const auto value = adopt_ref(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, nullptr));
        // A script that failed gives no value; paint.json is then not written, and the flag above
        // prevents another try.
        if (!value) return;
        const GText text(jsc_value_to_string(value.get()));
        if (auto dir = dump_dir(); dir && text) write_file(*dir / "paint.json", text.get());
      },
      nullptr);
}

}  // namespace platform
