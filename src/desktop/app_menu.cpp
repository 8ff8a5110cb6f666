/*
 * Describes the menu bar as data and maps a chosen item to its event. The identifier of a custom
 * item must appear in kMenuEvents with the same spelling, since the lookup searches that table and
 * not the menu.
 */
#include "desktop/app_menu.hpp"

namespace desktop {

std::vector<MenuSpec> app_menu_spec() {
  using A = MenuAction;
  const MenuItemSpec sep{A::separator, "", "", ""};
  // Only the custom rows carry an identifier and an accelerator; the others are told apart by
  // their action alone.
  return {
      {"Velmora",
       {{A::about, "", "Velmoraについて", ""},
        sep,
        {A::services, "", "サービス", ""},
        sep,
        {A::hide, "", "Velmoraを隠す", ""},
        {A::hide_others, "", "ほかを隠す", ""},
        {A::show_all, "", "すべてを表示", ""},
        sep,
        {A::quit, "", "Velmoraを終了", ""}}},
      {"ファイル",
       {{A::custom, "open-file", "ファイルを開く...", "CmdOrCtrl+O"},
        {A::custom, "open-folder", "フォルダを開く...", "CmdOrCtrl+Shift+O"},
        sep,
        {A::custom, "save-file", "保存", "CmdOrCtrl+S"},
        sep,
        {A::close_window, "", "ウインドウを閉じる", ""}}},
      {"編集",
       {{A::undo, "", "取り消す", ""},
        {A::redo, "", "やり直す", ""},
        sep,
        {A::cut, "", "カット", ""},
        {A::copy, "", "コピー", ""},
        {A::paste, "", "ペースト", ""},
        {A::select_all, "", "すべてを選択", ""}}},
      {"表示", {{A::fullscreen, "", "フルスクリーンにする", ""}}},
      {"ウインドウ",
       {{A::minimize, "", "しまう", ""},
        {A::maximize, "", "拡大/縮小", ""},
        sep,
        {A::bring_all_to_front, "", "すべてを手前に移動", ""}}},
  };
}

AboutMetadata about_metadata() {
  return {"Velmora", VELMORA_VERSION,
          "A lightweight Markdown workspace for humans working with AI coding agents."};
}

// The returned view points into a constant table of literals, so it stays valid after `item_id` is
// gone.
std::optional<std::string_view> menu_event_for(std::string_view item_id) {
  for (const auto& [id, event] : kMenuEvents)
    if (id == item_id) return event;
  return std::nullopt;
}

}  // namespace desktop
