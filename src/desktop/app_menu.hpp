// The application menu as data: five menus with Japanese labels, three items of our own that
// become events for the page, and the platform's predefined items, which the window carries
// out itself. The GTK layer builds the menu bar from this table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

enum class MenuAction {
  custom,  // ours: the menu-event handler emits an event
  separator,
  about,
  services,
  hide,
  hide_others,
  show_all,
  quit,
  close_window,
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  fullscreen,
  minimize,
  maximize,
  bring_all_to_front,
};

struct MenuItemSpec {
  MenuAction action = MenuAction::custom;
  std::string id;  // custom items only
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+Shift+O"; empty for none
};

struct MenuSpec {
  std::string title;
  std::vector<MenuItemSpec> items;
};

struct AboutMetadata {
  std::string name, version, comments;
};

std::vector<MenuSpec> app_menu_spec();
AboutMetadata about_metadata();

// Our items' identifiers and the events (with a null payload) they stand for.
struct MenuEvent {
  std::string_view item_id;
  std::string_view event;
};
inline constexpr MenuEvent kMenuEvents[] = {
    {"open-file", "menu-open-file"},
    {"open-folder", "menu-open-folder"},
    {"save-file", "menu-save-file"},
};

// The event a chosen item's identifier stands for: "open-file" -> "menu-open-file" ...;
// nothing for any other identifier (compared exactly).
std::optional<std::string_view> menu_event_for(std::string_view item_id);

}  // namespace desktop
