import { FileText } from "lucide-react";

export interface EmptyStateProps {
  onOpenFile(): void;
  onOpenFolder(): void;
}

export function EmptyState({ onOpenFile, onOpenFolder }: EmptyStateProps) {
  return (
    <div className="empty-state">
      <FileText size={48} className="empty-state-icon" />
      <h1 className="empty-state-title">Velmora</h1>
      <p className="empty-state-text">
        ファイルを開くか、新規作成して編集を始めます。VelmoraはMarkdown編集、プレビュー、英語ドキュメントの日本語読み支援を備えています。
      </p>
      <div className="empty-state-actions">
        <button type="button" className="btn btn-primary" onClick={onOpenFile}>
          ファイルを開く
        </button>
        <button type="button" className="btn" onClick={onOpenFolder}>
          フォルダを開く
        </button>
      </div>
    </div>
  );
}
