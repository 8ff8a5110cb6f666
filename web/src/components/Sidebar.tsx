import { PanelLeftClose } from "lucide-react";
import type { ReactNode } from "react";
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
  hasRootFolder: boolean;
  onClose(): void;
  footer: ReactNode;
}

export function Sidebar({ open, width, hasRootFolder, onClose, footer }: SidebarProps) {
  return (
    <aside className={open ? "sidebar" : "sidebar closed"} style={{ width: open ? width : 0 }}>
      <div className="sidebar-header">
        <button type="button" className="icon-btn" title="サイドバーを閉じる (Cmd+\)" onClick={onClose}>
          <PanelLeftClose size={16} />
        </button>
      </div>
      <div className="sidebar-sticky-panel">
        <FileBrowserActions />
        <FilterPanel />
        <PathPins />
        <RootFolderHeader />
      </div>
      <div className="tree-container">
        {hasRootFolder ? (
          <>
            <WorkBoard />
            <FileTree />
          </>
        ) : (
          <PathEntry />
        )}
      </div>
      {footer}
    </aside>
  );
}
