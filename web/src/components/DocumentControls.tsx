import {
  Bot,
  Check,
  Columns2,
  Copy,
  Eye,
  FileCode,
  FileWarning,
  FileX,
  FolderOpen,
  Focus,
  Lock,
  MessageSquareText,
  Save,
  Terminal,
  Type,
} from "lucide-react";
import { Fragment, memo, useRef, type ReactNode } from "react";
import type { CopyFormat } from "../editing/copyFormats";
import { beforeLastSlash, documentCrumbs } from "../files/paths";
import type { DiskStatus } from "../state/diskState";
import type { OpenDocument, ViewMode } from "../state/editor";
import { withShortcut } from "../keyboard";
import { ToolbarOverflow, useToolbarFit, type ToolbarAction } from "./ToolbarOverflow";

export interface DocumentControlsProps {
  document: OpenDocument;
  saved: boolean;
  disk: DiskStatus;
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

/**
 * The toolbar's controls for the open document; typing in the editor does not draw them again.
 * When the toolbar is narrow, the icon buttons move into an overflow menu, the last of the document's
 * own buttons first and the assistant and zen buttons after them: the document's name is the last
 * thing to shrink.
 */
export const DocumentControls = memo(function DocumentControls(props: DocumentControlsProps) {
  const { document, saved, disk, viewMode, pathCopied } = props;
  const crumbs = documentCrumbs(document.path);
  const folder = beforeLastSlash(document.path);
  const left = useRef<HTMLDivElement>(null);

  const documentActions: (ToolbarAction & { icon: ReactNode; className?: string })[] = [
    {
      key: "copyPath",
      title: pathCopied ? "コピーしました！" : "フルパスをコピー",
      icon: pathCopied ? <Check size={15} /> : <Copy size={15} />,
      className: pathCopied ? "copied" : undefined,
      onClick: () => props.onCopyPath(document.path),
    },
    { key: "markdown", title: "本文をMarkdownのままコピー", icon: <FileCode size={15} />, onClick: () => props.onCopyText("markdown") },
    { key: "plain", title: "本文をプレーンテキストでコピー", icon: <Type size={15} />, onClick: () => props.onCopyText("plain") },
    {
      key: "readable",
      title: "本文をXなどに貼りやすい投稿向けテキストに変換してコピー",
      icon: <MessageSquareText size={15} />,
      onClick: () => props.onCopyText("readable"),
    },
    { key: "reveal", title: "Finderで表示", icon: <FolderOpen size={15} />, onClick: () => props.onReveal(document.path) },
    {
      key: "terminal",
      title: "親フォルダをターミナルで開く",
      icon: <Terminal size={15} />,
      onClick: () => {
        if (folder) props.onOpenTerminal(folder);
      },
    },
  ];
  const assistant: ToolbarAction = { key: "assistant", title: "AssistantでCodex用コンテキストを作る", onClick: props.onToggleAssistant };
  const zen: ToolbarAction = { key: "zen", title: "集中執筆モードを起動 (F10)", onClick: props.onZen };
  // In the order they move into the menu.
  const overflowable: ToolbarAction[] = [...documentActions].reverse();
  overflowable.push(zen, assistant);
  // What changes the widths of the toolbar's other parts.
  const widths = `${document.path} ${saved} ${props.bilingualMode} ${disk.conflict} ${disk.missing} ${disk.readOnly}`;
  const hiddenCount = useToolbarFit(overflowable.length, widths, left);
  const hidden = new Set(overflowable.slice(0, hiddenCount).map((action) => action.key));
  const menu = overflowable.slice(0, hiddenCount).reverse();

  return (
    <>
      <div className="toolbar-left" ref={left}>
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
        {disk.conflict && (
          // Saving puts the question again.
          <button
            type="button"
            className="disk-indicator conflict"
            title="ディスク上のファイルが外部で変更されています。クリックして残す内容を選びます"
            onClick={props.onSave}
          >
            <FileWarning size={12} />
            外部で変更あり
          </button>
        )}
        {disk.missing && (
          <span className="disk-indicator missing" title="ディスク上のファイルは削除されています。保存すると作り直します">
            <FileX size={12} />
            削除済み
          </span>
        )}
        {disk.readOnly && (
          <span className="disk-indicator read-only" title="このファイルには書き込めません。保存はできません">
            <Lock size={12} />
            読み取り専用
          </span>
        )}
        <div className="document-actions">
          {documentActions
            .filter((action) => !hidden.has(action.key))
            .map((action) => (
              <button
                key={action.key}
                type="button"
                className={action.className ? `icon-btn icon-action-btn ${action.className}` : "icon-btn icon-action-btn"}
                title={action.title}
                onClick={action.onClick}
              >
                {action.icon}
              </button>
            ))}
          <ToolbarOverflow actions={menu} />
        </div>
      </div>
      <div className="toolbar-right">
        {!hidden.has("assistant") && (
          <button
            type="button"
            className={props.assistantOpen ? "icon-action-btn active" : "icon-action-btn"}
            title={assistant.title}
            aria-pressed={props.assistantOpen}
            onClick={props.onToggleAssistant}
          >
            <Bot size={15} />
          </button>
        )}
        {!hidden.has("zen") && (
          <button type="button" className="btn toolbar-btn" title={zen.title} onClick={props.onZen}>
            <Focus size={14} />
            集中モード
          </button>
        )}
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
