import { FilePlus, Ellipsis, Pin, SquareKanban } from "lucide-react";
import { memo, useState, type CSSProperties, type MouseEvent } from "react";
import { formatSize, formatTime } from "../format";
import type { FileEntry } from "../generated/bridge";
import type { BrowserItem } from "../state/fileBrowser";
import { menuPointBelow } from "./RootFolderHeader";

/** What a row's clicks do; the same object for every row of a tree. */
export interface RowActions {
  open(path: string): void;
  toggleFolder(path: string): void;
  openMenu(item: BrowserItem, point: { x: number; y: number }): void;
  newFileIn(folder: string): void;
  togglePin(path: string): void;
  toggleBoard(path: string): void;
}

export interface FileRowProps {
  entry: FileEntry;
  depth: number;
  /** Where the row is drawn among the rows, in pixels from the first. */
  top: number;
  /** For a folder: drawn open. */
  expanded?: boolean;
  /** In the flat list: the file's folder relative to the root folder. */
  flat?: string;
  active: boolean;
  pinned: boolean;
  onBoard: boolean;
  unconfirmed: boolean;
  actions: RowActions;
}

function itemOf(entry: FileEntry, isDir: boolean): BrowserItem {
  return { path: entry.path, isDir, name: entry.name };
}

/** A click on a row's own button does not reach the row (or the window, which closes menus). */
function own(action: () => void) {
  return (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
}

/** One row of the tree or of the flat list. */
export const FileRow = memo(function FileRow(props: FileRowProps) {
  const { entry, depth, top, expanded = false, flat, active, pinned, onBoard, unconfirmed, actions } = props;
  const [hovered, setHovered] = useState(false);
  // The flat list holds files only, whatever a link in it points to.
  const isDir = flat === undefined && entry.is_dir;
  const time = formatTime(entry.modified);
  const size = formatSize(entry.size);
  const sizeTitle = `最終更新: ${time}\nサイズ: ${size}`;
  const title = flat !== undefined ? entry.path : isDir ? `${entry.name}\n最終更新: ${time}` : `${entry.name}\n${sizeTitle}`;

  let className = "tree-item";
  if (active) className += " active";
  if (isDir) className += " sticky-folder";
  // A folder row held at the top of the view lies over the rows that scroll under it.
  const style = {
    top,
    paddingLeft: flat !== undefined ? 8 : depth * 12 + 8,
    zIndex: isDir ? Math.max(1, 20 - depth) : undefined,
    "--depth": depth,
  } as CSSProperties;

  return (
    <div
      className={className}
      style={style}
      title={title}
      role="treeitem"
      aria-selected={active}
      aria-expanded={isDir ? expanded : undefined}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={() => (isDir ? actions.toggleFolder(entry.path) : actions.open(entry.path))}
      onContextMenu={(event) => {
        event.preventDefault();
        actions.openMenu(itemOf(entry, isDir), { x: event.clientX, y: event.clientY });
      }}
    >
      {isDir ? (
        <>
          <span className={expanded ? "row-icon chevron-icon tree-chevron open" : "row-icon chevron-icon tree-chevron"} />
          <span className="row-icon folder-icon tree-icon" />
        </>
      ) : (
        <>
          {flat === undefined && <span className="tree-chevron-gap" />}
          <span className={flat !== undefined ? "row-icon file-icon tree-icon accent" : "row-icon file-icon tree-icon"} />
        </>
      )}
      <span className="tree-item-text">
        <span className={flat !== undefined && active ? "tree-item-name open" : "tree-item-name"}>{entry.name}</span>
        {flat && <span className="tree-item-folder">{flat}</span>}
      </span>
      {unconfirmed && (
        <span className="unconfirmed-badge" title="未確認の更新">
          未確認
        </span>
      )}
      {pinned && <Pin size={11} className="tree-mark pin-mark" />}
      {onBoard && <SquareKanban size={11} className="tree-mark" />}
      {!isDir && (flat === undefined || entry.size > 0) && (
        <span className="tree-item-size" title={sizeTitle}>
          {size}
        </span>
      )}
      {hovered && (
        <span className="tree-item-actions">
          <button
            type="button"
            className="row-action"
            title={pinned ? "コピー用ピンを外す" : "フルパスコピー用にピン止め"}
            onClick={own(() => actions.togglePin(entry.path))}
          >
            <Pin size={12} className="pin-mark" />
          </button>
          <button
            type="button"
            className="row-action"
            title={onBoard ? "作業ボードから外す" : "作業ボードに置く"}
            onClick={own(() => actions.toggleBoard(entry.path))}
          >
            <SquareKanban size={12} />
          </button>
          {isDir && (
            <button type="button" className="row-action" title="新規ファイル作成" onClick={own(() => actions.newFileIn(entry.path))}>
              <FilePlus size={12} />
            </button>
          )}
          <button
            type="button"
            className="row-action"
            title="操作メニュー"
            onClick={(event) => {
              event.stopPropagation();
              actions.openMenu(itemOf(entry, isDir), menuPointBelow(event.currentTarget));
            }}
          >
            <Ellipsis size={12} />
          </button>
        </span>
      )}
    </div>
  );
});
