import { PanelLeftClose } from "lucide-react";
import { memo, useMemo, useState, type ReactNode } from "react";
import type { EditorArea } from "../state/editor";
import type { FileBrowserArea } from "../state/fileBrowser";
import type { PathCollections } from "../state/pathCollections";
import type { RecentChangesArea } from "../state/recentChanges";
import type { SearchBoxArea } from "../state/searchBox";
import type { SearchIndexArea } from "../state/searchIndex";
import type { EntryAreas, SidebarArea } from "../state/sidebar";
import { useStore } from "../state/store";
import { FileBrowserActions } from "./FileBrowserActions";
import { FileTree } from "./FileTree";
import { FilterPanel } from "./FilterPanel";
import { PathEntry } from "./PathEntry";
import { PathPins } from "./PathPins";
import { RootFolderHeader } from "./RootFolderHeader";
import { WorkBoard } from "./WorkBoard";
import { withShortcut } from "../keyboard";

/** The areas the sidebar draws; each part selects what it shows of them. */
export interface SidebarAreas {
  sidebar: SidebarArea;
  editor: Pick<EditorArea, "store">;
  browser: FileBrowserArea;
  recent: RecentChangesArea;
  searchIndex: SearchIndexArea;
  searchBox: SearchBoxArea;
}

export interface SidebarProps extends SidebarAreas {
  footer: ReactNode;
  collections: PathCollections;
  onOpenDocument(path: string): void;
  onCopyPath(path: string): void;
  onOpenFile(): void;
  onOpenFolder(): void;
}

/**
 * The sidebar; it draws again only when it is opened, resized, given another root folder or
 * document, not on a key in the editor or the search box, nor on a new listing.
 */
export const Sidebar = memo(function Sidebar(props: SidebarProps) {
  const { sidebar, editor, browser, recent, searchBox, footer, collections } = props;
  const open = useStore(sidebar.store, (s) => s.open);
  const width = useStore(sidebar.store, (s) => s.width);
  const rootPath = useStore(browser.store, (s) => s.rootFolder?.path ?? null);
  // The open document's path, drawn as the active row.
  const activePath = useStore(editor.store, (s) => s.openDocument?.path ?? null);
  const hasRootFolder = rootPath !== null;
  const entryAreas: EntryAreas = useMemo(() => ({ browser, recent, editor }), [browser, recent, editor]);
  // The tree draws only the rows in this container's view.
  const [treeContainer, setTreeContainer] = useState<HTMLDivElement | null>(null);
  return (
    <aside className={open ? "sidebar" : "sidebar closed"} style={{ width: open ? width : 0 }}>
      <div className="sidebar-header">
        <button type="button" className="icon-btn" title={withShortcut("サイドバーを閉じる", "\\")} onClick={sidebar.toggle}>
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
            recent={recent}
            seen={collections.seen}
            activePath={activePath}
            onOpenDocument={props.onOpenDocument}
          />
        )}
        <PathPins collections={collections} areas={entryAreas} rootPath={rootPath} onCopyPath={props.onCopyPath} />
        <RootFolderHeader browser={browser} />
      </div>
      <div className="tree-container" ref={setTreeContainer}>
        {hasRootFolder ? (
          <>
            <WorkBoard
              browser={browser}
              collections={collections}
              areas={entryAreas}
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

/** The sidebar's right edge, dragged to resize it; a drag draws the sidebar and this, not the page. */
export function SidebarResizer({ sidebar }: { sidebar: SidebarArea }) {
  const open = useStore(sidebar.store, (s) => s.open);
  const width = useStore(sidebar.store, (s) => s.width);
  if (!open) return null;
  return <div className="sidebar-resizer" style={{ left: width - 3 }} onMouseDown={sidebar.startResize} />;
}
