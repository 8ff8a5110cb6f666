import { ArrowUp, ChevronLeft, ChevronRight, Ellipsis, Folder } from "lucide-react";
import { Fragment, type MouseEvent } from "react";
import { rootCrumbs } from "../files/paths";
import { canGoBack, canGoForward } from "../files/rootHistory";
import type { FileBrowserArea } from "../state/fileBrowser";
import { useStore } from "../state/store";

/** Where a row's or header's menu button opens the item menu: left of the button, just below it. */
export function menuPointBelow(button: Element) {
  const rect = button.getBoundingClientRect();
  return { x: rect.left - 130, y: rect.bottom + 4 };
}

/** The root folder's history buttons, breadcrumbs and menu button. */
export function RootFolderHeader({ browser }: { browser: FileBrowserArea }) {
  const root = useStore(browser.store, (s) => s.rootFolder);
  const history = useStore(browser.store, (s) => s.history);
  const filesOnly = useStore(browser.store, (s) => s.filesOnly);
  if (!root) return null;
  const item = { path: root.path, isDir: true, name: root.name };
  const crumbs = rootCrumbs(root.path);

  const openMenu = (event: MouseEvent<HTMLButtonElement>) => {
    // The window's click closes menus: this click must not reach it.
    event.stopPropagation();
    browser.openItemMenu(item, menuPointBelow(event.currentTarget));
  };

  return (
    <div
      className="sidebar-root-folder-header"
      onContextMenu={(event) => {
        event.preventDefault();
        browser.openItemMenu(item, { x: event.clientX, y: event.clientY });
      }}
    >
      <button
        type="button"
        className="icon-btn small"
        title="戻る"
        aria-label="戻る"
        disabled={!canGoBack(history)}
        onClick={() => void browser.goBack()}
      >
        <ChevronLeft size={14} />
      </button>
      <button
        type="button"
        className="icon-btn small"
        title="進む"
        aria-label="進む"
        disabled={!canGoForward(history)}
        onClick={() => void browser.goForward()}
      >
        <ChevronRight size={14} />
      </button>
      <button
        type="button"
        className="icon-btn small"
        title="上の階層へ"
        aria-label="上の階層へ"
        disabled={!root.hasParent}
        onClick={() => void browser.goUp()}
      >
        <ArrowUp size={14} />
      </button>
      <Folder size={14} className="root-folder-icon" />
      <div className="sidebar-breadcrumbs">
        {crumbs.map((crumb, i) => (
          <Fragment key={crumb.path}>
            {i > 0 && <ChevronRight size={11} className="breadcrumb-chevron" />}
            <button
              type="button"
              className={i === crumbs.length - 1 ? "sidebar-breadcrumb-item current" : "sidebar-breadcrumb-item"}
              title={crumb.path}
              onClick={() => void browser.makeRootFolder(crumb.path)}
            >
              {crumb.name}
            </button>
          </Fragment>
        ))}
      </div>
      {filesOnly && <span className="files-only-note">(ファイルのみ)</span>}
      <button type="button" className="icon-btn small root-menu-btn" title="ルートフォルダの操作メニュー" onClick={openMenu}>
        <Ellipsis size={14} />
      </button>
    </div>
  );
}
