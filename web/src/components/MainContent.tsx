import type { ReactNode } from "react";
import { AssistantPanel } from "./AssistantPanel";
import { EditorPanes } from "./EditorPanes";
import { EmptyState } from "./EmptyState";
import { FindBar } from "./FindBar";

export interface MainContentProps {
  toolbar: ReactNode;
  hasOpenDocument: boolean;
  onOpenFile(): void;
  onOpenFolder(): void;
}

export function MainContent({ toolbar, hasOpenDocument, onOpenFile, onOpenFolder }: MainContentProps) {
  return (
    <main className="main-content">
      {toolbar}
      <FindBar />
      <div className="workspace-container">
        {hasOpenDocument ? <EditorPanes /> : <EmptyState onOpenFile={onOpenFile} onOpenFolder={onOpenFolder} />}
        <AssistantPanel />
      </div>
    </main>
  );
}
