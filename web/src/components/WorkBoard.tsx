import { Ellipsis, FilePlus, FileText, Folder, Pin, SquareKanban, Trash2 } from "lucide-react";
import { memo, useState, type MouseEvent } from "react";
import { resolvedItem, type ResolvedItem } from "../files/collections";
import { formatSize, formatTime } from "../format";
import type { FileBrowserArea } from "../state/fileBrowser";
import type { PathCollections } from "../state/pathCollections";
import { useEntrySources, type EntryAreas } from "../state/sidebar";
import { menuPointBelow } from "./RootFolderHeader";

export interface WorkBoardProps {
  browser: FileBrowserArea;
  collections: PathCollections;
  /** Where the rows take names, sizes and times from. */
  areas: EntryAreas;
  activePath: string | null;
  onOpenDocument(path: string): void;
}

interface RowProps extends Omit<WorkBoardProps, "areas"> {
  item: ResolvedItem;
}

function own(action: () => void) {
  return (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };
}

function BoardRow({ item, browser, collections, activePath, onOpenDocument }: RowProps) {
  const [hovered, setHovered] = useState(false);
  const pinned = collections.pinned.has(item.path);
  const size = formatSize(item.size);
  const menuItem = { path: item.path, isDir: item.isDir, name: item.name };
  let title = `${item.name}\n${item.path}`;
  if (!item.isDir) title += `\nサイズ: ${size}`;
  return (
    <div
      className={item.path === activePath ? "tree-item work-board-browser-row active" : "tree-item work-board-browser-row"}
      title={title}
      role="treeitem"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      // One test for drawing and clicking: the resolved item's kind.
      onClick={() => (item.isDir ? void browser.makeRootFolder(item.path) : onOpenDocument(item.path))}
      onContextMenu={(event) => {
        event.preventDefault();
        browser.openItemMenu(menuItem, { x: event.clientX, y: event.clientY });
      }}
    >
      <span className="tree-chevron-gap" />
      {item.isDir ? <Folder size={14} className="tree-icon" /> : <FileText size={14} className="tree-icon" />}
      <span className="tree-item-text">
        <span className="tree-item-name">{item.name}</span>
      </span>
      {pinned && <Pin size={11} className="tree-mark pin-mark" />}
      <SquareKanban size={11} className="tree-mark" />
      {!item.isDir && (
        <span className="tree-item-size" title={`最終更新: ${formatTime(item.modified)}\nサイズ: ${size}`}>
          {size}
        </span>
      )}
      {hovered && (
        <span className="tree-item-actions">
          <button
            type="button"
            className="row-action"
            title={pinned ? "コピー用ピンを外す" : "フルパスコピー用にピン止め"}
            onClick={own(() => collections.togglePin(item.path))}
          >
            <Pin size={12} className="pin-mark" />
          </button>
          <button type="button" className="row-action" title="作業ボードから外す" onClick={own(() => collections.toggleBoard(item.path))}>
            <SquareKanban size={12} />
          </button>
          {item.isDir && (
            <button
              type="button"
              className="row-action"
              title="新規ファイル作成"
              onClick={own(() => browser.openNameDialog("new_file", item.path))}
            >
              <FilePlus size={12} />
            </button>
          )}
          <button
            type="button"
            className="row-action"
            title="操作メニュー"
            onClick={(event) => {
              event.stopPropagation();
              browser.openItemMenu(menuItem, menuPointBelow(event.currentTarget));
            }}
          >
            <Ellipsis size={12} />
          </button>
        </span>
      )}
    </div>
  );
}

/** The work board section at the top of the tree container, while the board holds anything. */
export const WorkBoard = memo(function WorkBoard(props: WorkBoardProps) {
  const paths = props.collections.boardPaths;
  if (paths.length === 0) return null;
  return <Board paths={paths} {...props} />;
});

/** The section itself, which follows the listings only while the board holds anything. */
function Board({ paths, areas, ...props }: WorkBoardProps & { paths: readonly string[] }) {
  const { collections } = props;
  const sources = useEntrySources(areas);
  return (
    <section className="work-board-browser-section" aria-label="作業ボード">
      <div className="file-browser-section-heading">
        <span className="file-browser-section-title">
          <SquareKanban size={12} />
          作業ボード
          <span className="work-board-count">{paths.length}</span>
        </span>
        <button type="button" className="icon-btn small" title="作業ボードを空にする" onClick={collections.clearBoard}>
          <Trash2 size={12} />
        </button>
      </div>
      {paths.map((path) => (
        <BoardRow key={path} item={resolvedItem(path, sources)} {...props} />
      ))}
    </section>
  );
}
