import { PanelLeftClose } from "lucide-react";
import { memo, type ReactNode } from "react";
import { searchTerm } from "../files/entries";
import type { FileBrowser } from "../state/fileBrowser";
import type { PathCollections } from "../state/pathCollections";
import type { SearchBox } from "../state/searchBox";
import { FileBrowserActions } from "./FileBrowserActions";
import { FileTree } from "./FileTree";
import { FilterPanel } from "./FilterPanel";
import { PathEntry } from "./PathEntry";
import { PathPins } from "./PathPins";
import { RootFolderHeader } from "./RootFolderHeader";
import { WorkBoard } from "./WorkBoard";

export interface SidebarProps {
  open: boolean;
  width: number;
  onClose(): void;
  footer: ReactNode;
  browser: FileBrowser;
  searchBox: SearchBox;
  collections: PathCollections;
  /** The open document's path, drawn as the active row. */
  activePath: string | null;
  onOpenDocument(path: string): void;
  onOpenFile(): void;
  onOpenFolder(): void;
}

/** The sidebar; it draws again only when what it shows changes, not on every keystroke in the editor. */
export const Sidebar = memo(function Sidebar(props: SidebarProps) {
  const { open, width, onClose, footer, browser, searchBox, collections, activePath } = props;
  const hasRootFolder = browser.rootFolder !== null;
  return (
    <aside className={open ? "sidebar" : "sidebar closed"} style={{ width: open ? width : 0 }}>
      <div className="sidebar-header">
        <button type="button" className="icon-btn" title="サイドバーを閉じる (Cmd+\)" onClick={onClose}>
          <PanelLeftClose size={16} />
        </button>
      </div>
      <div className="sidebar-sticky-panel">
        <FileBrowserActions browser={browser} onOpenFile={props.onOpenFile} onOpenFolder={props.onOpenFolder} />
        {hasRootFolder && <FilterPanel browser={browser} searchBox={searchBox} />}
        <PathPins />
        <RootFolderHeader browser={browser} />
      </div>
      <div className="tree-container">
        {hasRootFolder ? (
          <>
            <WorkBoard />
            <FileTree
              browser={browser}
              term={searchTerm(searchBox.text)}
              activePath={activePath}
              collections={collections}
              onOpenDocument={props.onOpenDocument}
            />
          </>
        ) : (
          <PathEntry />
        )}
      </div>
      {footer}
    </aside>
  );
});
