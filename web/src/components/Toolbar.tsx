import { PanelLeftOpen } from "lucide-react";
import { DocumentControls } from "./DocumentControls";

export interface ToolbarProps {
  sidebarOpen: boolean;
  onOpenSidebar(): void;
  hasOpenDocument: boolean;
}

export function Toolbar({ sidebarOpen, onOpenSidebar, hasOpenDocument }: ToolbarProps) {
  return (
    <header className={sidebarOpen ? "toolbar" : "toolbar sidebar-closed"}>
      {!sidebarOpen && (
        <button type="button" className="icon-btn" title="サイドバーを開く (Cmd+\)" onClick={onOpenSidebar}>
          <PanelLeftOpen size={16} />
        </button>
      )}
      {hasOpenDocument ? <DocumentControls /> : <span className="toolbar-no-document">ドキュメント未選択</span>}
    </header>
  );
}
