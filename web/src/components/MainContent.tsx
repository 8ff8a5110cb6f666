import type { ReactNode } from "react";
import { AssistantPanel } from "./AssistantPanel";
import { EmptyState } from "./EmptyState";

export interface MainContentProps {
  toolbar: ReactNode;
  /** The find bar while it is open and a document is open. */
  findBar: ReactNode;
  /** The editor and preview panes, or null without an open document. */
  panes: ReactNode;
  onOpenFile(): void;
  onOpenFolder(): void;
}

export function MainContent({ toolbar, findBar, panes, onOpenFile, onOpenFolder }: MainContentProps) {
  return (
    <main className="main-content">
      {toolbar}
      {findBar}
      <div className="workspace-container">
        {panes ?? <EmptyState onOpenFile={onOpenFile} onOpenFolder={onOpenFolder} />}
        <AssistantPanel />
      </div>
    </main>
  );
}
