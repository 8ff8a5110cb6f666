import { PanelLeftClose } from "lucide-react";
import { memo, useState, type ReactNode } from "react";
import type { EntrySources } from "../files/collections";
import type { FileBrowser } from "../state/fileBrowser";
import type { PathCollections } from "../state/pathCollections";
import type { RecentChanges } from "../state/recentChanges";
import type { SearchBoxArea } from "../state/searchBox";
import type { SearchIndex } from "../state/searchIndex";
import { FileBrowserActions } from "./FileBrowserActions";
import { FileTree } from "./FileTree";
import { FilterPanel } from "./FilterPanel";
import { PathEntry } from "./PathEntry";
import { PathPins } from "./PathPins";
import { RootFolderHeader } from "./RootFolderHeader";
import { WorkBoard } from "./WorkBoard";
import { withShortcut } from "../keyboard";

export interface SidebarProps {
  open: boolean;
  width: number;
  onClose(): void;
  footer: ReactNode;
  browser: FileBrowser;
  searchBox: SearchBoxArea;
  searchIndex: SearchIndex;
  recent: RecentChanges;
  collections: PathCollections;
  /** What board and pin rows are drawn from. */
  sources: EntrySources;
  /** The open document's path, drawn as the active row. */
  activePath: string | null;
  onOpenDocument(path: string): void;
  onCopyPath(path: string): void;
  onOpenFile(): void;
  onOpenFolder(): void;
}

/** The sidebar; it draws again only when what it shows changes, not on every keystroke in the editor. */
export const Sidebar = memo(function Sidebar(props: SidebarProps) {
  const { open, width, onClose, footer, browser, searchBox, collections, activePath, sources } = props;
  const rootPath = browser.rootFolder?.path ?? null;
  const hasRootFolder = rootPath !== null;
  // The tree draws only the rows in this container's view.
  const [treeContainer, setTreeContainer] = useState<HTMLDivElement | null>(null);
  return (
    <aside className={open ? "sidebar" : "sidebar closed"} style={{ width: open ? width : 0 }}>
      <div className="sidebar-header">
        <button type="button" className="icon-btn" title={withShortcut("サイドバーを閉じる", "\\")} onClick={onClose}>
          <PanelLeftClose size={16} />
        </button>
      </div>
      <div className="sidebar-sticky-panel">
        <FileBrowserActions browser={browser} onOpenFile={props.onOpenFile} onOpenFolder={props.onOpenFolder} />
        {hasRootFolder && (
          <FilterPanel
            browser={browser}
            searchBox={searchBox}
            searchIndex={props.searchIndex}
            recent={props.recent}
            seen={collections.seen}
            activePath={activePath}
            onOpenDocument={props.onOpenDocument}
          />
        )}
        <PathPins collections={collections} sources={sources} rootPath={rootPath} onCopyPath={props.onCopyPath} />
        <RootFolderHeader browser={browser} />
      </div>
      <div className="tree-container" ref={setTreeContainer}>
        {hasRootFolder ? (
          <>
            <WorkBoard
              browser={browser}
              collections={collections}
              sources={sources}
              activePath={activePath}
              onOpenDocument={props.onOpenDocument}
            />
            <FileTree
              browser={browser}
              searchBox={searchBox}
              activePath={activePath}
              collections={collections}
              onOpenDocument={props.onOpenDocument}
              scrollElement={treeContainer}
            />
          </>
        ) : (
          <PathEntry searchBox={searchBox} />
        )}
      </div>
      {footer}
    </aside>
  );
});
