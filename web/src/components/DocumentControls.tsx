import { Bot, Check, Columns2, Copy, Eye, FileCode, FolderOpen, Focus, MessageSquareText, Save, Terminal, Type } from "lucide-react";
import { Fragment, memo, type ReactNode } from "react";
import type { CopyFormat } from "../editing/copyFormats";
import { beforeLastSlash, documentCrumbs } from "../files/paths";
import type { OpenDocument, ViewMode } from "../state/editor";
import { withShortcut } from "../keyboard";

export interface DocumentControlsProps {
  document: OpenDocument;
  saved: boolean;
  bilingualMode: boolean;
  onToggleBilingual(): void;
  viewMode: ViewMode;
  onViewMode(mode: ViewMode): void;
  pathCopied: boolean;
  onCopyPath(path: string): void;
  onCopyText(format: CopyFormat): void;
  onReveal(path: string): void;
  onOpenTerminal(folder: string): void;
  assistantOpen: boolean;
  onToggleAssistant(): void;
  onZen(): void;
  onSave(): void;
}

const VIEW_MODES: [ViewMode, string, ReactNode][] = [
  ["edit", "編集モード", "編集"],
  ["split", "スプリットビュー", <Columns2 key="split" size={14} />],
  ["preview", "プレビューモード", <Eye key="preview" size={14} />],
];

/** The toolbar's controls for the open document; typing in the editor does not draw them again. */
export const DocumentControls = memo(function DocumentControls(props: DocumentControlsProps) {
  const { document, saved, viewMode, pathCopied } = props;
  const crumbs = documentCrumbs(document.path);
  const folder = beforeLastSlash(document.path);
  return (
    <>
      <div className="toolbar-left">
        <div className="breadcrumbs">
          {crumbs.map((crumb, i) => (
            <Fragment key={i}>
              {i > 0 && <span className="breadcrumb-separator">/</span>}
              <span className={i === crumbs.length - 1 ? "breadcrumb-item current" : "breadcrumb-item"} title={crumb}>
                {crumb}
              </span>
            </Fragment>
          ))}
        </div>
        <button
          type="button"
          className={props.bilingualMode ? "bilingual-toggle-badge active" : "bilingual-toggle-badge"}
          title={
            props.bilingualMode
              ? "読み支援 ON (クリックで無効化)\n裏側: 英語で保存 / 画面: 日本語で編集"
              : "原文編集モード (クリックで有効化)\nファイルのテキストをそのまま表示・保存"
          }
          onClick={props.onToggleBilingual}
        >
          {props.bilingualMode ? "読み支援 ON" : "原文"}
        </button>
        {!saved && (
          <span className="unsaved-indicator" title="未保存の変更があります">
            <span className="unsaved-dot" />
            未保存
          </span>
        )}
        <div className="document-actions">
          <button
            type="button"
            className={pathCopied ? "icon-btn icon-action-btn copied" : "icon-btn icon-action-btn"}
            title={pathCopied ? "コピーしました！" : "フルパスをコピー"}
            onClick={() => props.onCopyPath(document.path)}
          >
            {pathCopied ? <Check size={15} /> : <Copy size={15} />}
          </button>
          <button type="button" className="icon-btn icon-action-btn" title="本文をMarkdownのままコピー" onClick={() => props.onCopyText("markdown")}>
            <FileCode size={15} />
          </button>
          <button type="button" className="icon-btn icon-action-btn" title="本文をプレーンテキストでコピー" onClick={() => props.onCopyText("plain")}>
            <Type size={15} />
          </button>
          <button
            type="button"
            className="icon-btn icon-action-btn"
            title="本文をXなどに貼りやすい投稿向けテキストに変換してコピー"
            onClick={() => props.onCopyText("readable")}
          >
            <MessageSquareText size={15} />
          </button>
          <button type="button" className="icon-btn icon-action-btn" title="Finderで表示" onClick={() => props.onReveal(document.path)}>
            <FolderOpen size={15} />
          </button>
          <button
            type="button"
            className="icon-btn icon-action-btn"
            title="親フォルダをターミナルで開く"
            onClick={() => {
              if (folder) props.onOpenTerminal(folder);
            }}
          >
            <Terminal size={15} />
          </button>
        </div>
      </div>
      <div className="toolbar-right">
        <button
          type="button"
          className={props.assistantOpen ? "icon-action-btn active" : "icon-action-btn"}
          title="AssistantでCodex用コンテキストを作る"
          aria-pressed={props.assistantOpen}
          onClick={props.onToggleAssistant}
        >
          <Bot size={15} />
        </button>
        <button type="button" className="btn toolbar-btn" title="集中執筆モードを起動 (F10)" onClick={props.onZen}>
          <Focus size={14} />
          集中モード
        </button>
        <button type="button" className="btn toolbar-btn" title={withShortcut("ファイルを保存", "S")} onClick={props.onSave}>
          <Save size={14} />
          保存
        </button>
        <div className="btn-group" role="group">
          {VIEW_MODES.map(([mode, title, label]) => (
            <button
              key={mode}
              type="button"
              className={mode === viewMode ? "btn-group-item active" : "btn-group-item"}
              title={title}
              aria-pressed={mode === viewMode}
              onClick={() => props.onViewMode(mode)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
    </>
  );
});
