import type { ReactNode } from "react";
import { EmptyState } from "./EmptyState";

export interface MainContentProps {
  toolbar: ReactNode;
  /** The find bar while it is open and a document is open. */
  findBar: ReactNode;
  /** The editor and preview panes, or null without an open document. */
  panes: ReactNode;
  /** The assistant panel, drawn over the workspace. */
  assistant: ReactNode;
  onOpenFile(): void;
  onOpenFolder(): void;
}

export function MainContent({ toolbar, findBar, panes, assistant, onOpenFile, onOpenFolder }: MainContentProps) {
  return (
    <main className="main-content">
      {toolbar}
      {findBar}
      <div className="workspace-container">
        {panes ?? <EmptyState onOpenFile={onOpenFile} onOpenFolder={onOpenFolder} />}
        {assistant}
      </div>
    </main>
  );
}
