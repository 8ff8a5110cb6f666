import type { FileBrowserArea } from "../state/fileBrowser";
import type { PathCollections } from "../state/pathCollections";
import { useStore } from "../state/store";

export interface ItemMenuProps {
  browser: FileBrowserArea;
  collections: PathCollections;
  onCopyPath(path: string): void;
}

/** The file browser's item menu; every choice closes it. */
export function ItemMenu({ browser, collections, onCopyPath }: ItemMenuProps) {
  const menu = useStore(browser.store, (s) => s.itemMenu);
  if (!menu) return null;
  const item = { path: menu.path, isDir: menu.isDir, name: menu.name };
  const choose = (action: () => unknown) => () => {
    browser.closeItemMenu();
    void action();
  };
  return (
    <div
      className="tree-item-dropdown"
      role="menu"
      style={{ left: menu.x, top: menu.y }}
      // Clicks inside the menu do not reach the window, whose click closes menus.
      onClick={(event) => event.stopPropagation()}
    >
      {menu.isDir && (
        <>
          <MenuButton label="最上位（ルート）に設定" onClick={choose(() => browser.makeRootFolder(menu.path))} />
          <MenuButton label="新規ファイルを作成..." onClick={choose(() => browser.openNameDialog("new_file", menu.path))} />
          <MenuButton label="新規フォルダを作成..." onClick={choose(() => browser.openNameDialog("new_dir", menu.path))} />
          <MenuButton label="ターミナルで開く" onClick={choose(() => browser.openInTerminal(menu.path))} />
          <MenuButton label="Finderで表示" onClick={choose(() => browser.revealInFolder(menu.path))} />
        </>
      )}
      <MenuButton
        label={collections.onBoard.has(menu.path) ? "作業ボードから外す" : "作業ボードに置く"}
        onClick={choose(() => collections.toggleBoard(menu.path))}
      />
      <MenuButton
        label={collections.pinned.has(menu.path) ? "コピー用ピンを外す" : "フルパスコピー用にピン止め"}
        onClick={choose(() => collections.togglePin(menu.path))}
      />
      <MenuButton label="パスをコピー" onClick={choose(() => onCopyPath(menu.path))} />
      <MenuButton label="名前変更..." onClick={choose(() => browser.openNameDialog("rename", menu.path, menu.name))} />
      <div className="dropdown-divider" />
      <MenuButton label="削除" className="delete-action" onClick={choose(() => browser.deleteItem(item))} />
    </div>
  );
}

export function MenuButton({ label, onClick, className }: { label: string; onClick(): void; className?: string }) {
  return (
    <button type="button" role="menuitem" className={className ? `dropdown-item ${className}` : "dropdown-item"} onClick={onClick}>
      {label}
    </button>
  );
}
