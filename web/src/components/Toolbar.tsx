import { PanelLeftOpen } from "lucide-react";
import type { ReactNode } from "react";
import { withShortcut } from "../keyboard";

export interface ToolbarProps {
  sidebarOpen: boolean;
  onOpenSidebar(): void;
  /** The open document's controls, or null without one. */
  documentControls: ReactNode;
}

export function Toolbar({ sidebarOpen, onOpenSidebar, documentControls }: ToolbarProps) {
  return (
    <header className={sidebarOpen ? "toolbar" : "toolbar sidebar-closed"}>
      {!sidebarOpen && (
        <button type="button" className="icon-btn" title={withShortcut("サイドバーを開く", "\\")} onClick={onOpenSidebar}>
          <PanelLeftOpen size={16} />
        </button>
      )}
      {documentControls ?? <span className="toolbar-no-document">ドキュメント未選択</span>}
    </header>
  );
}
