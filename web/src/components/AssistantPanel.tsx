import { Bot, Copy, FileDiff, LoaderCircle, PackageSearch, Play, X } from "lucide-react";
import { useAssistantView, type AssistantArea } from "../state/assistant";

/** The assistant panel over the workspace, drawn while it is open. */
export function AssistantPanel({ area }: { area: AssistantArea }) {
  const assistant = useAssistantView(area);
  if (!assistant.open) return null;
  const { building, running, pending, deciding, proposalFound } = assistant;
  return (
    <aside className="assistant-panel" aria-label="Codex Assistant">
      <header className="assistant-panel-header">
        <Bot size={16} />
        <span className="assistant-panel-title">Assistant</span>
        <button type="button" className="icon-btn assistant-close" title="閉じる" onClick={assistant.close}>
          <X size={16} />
        </button>
      </header>
      <div className="assistant-panel-body">
        <div className="assistant-preview-banner" role="note">
          <span className="assistant-preview-label">研究プレビュー</span>
          <span className="assistant-preview-copy">文脈選定とpatch提案は確認前提です</span>
        </div>
        <textarea
          className="assistant-query-input"
          placeholder="Codexに渡したい文脈の質問"
          value={assistant.query}
          onChange={(e) => assistant.setQuery(e.target.value)}
        />
        <div className="assistant-actions">
          <button type="button" className="btn btn-primary" disabled={building} onClick={assistant.buildContextPack}>
            {building ? <LoaderCircle size={14} className="spin" /> : <PackageSearch size={14} />}
            Context Pack
          </button>
          <button type="button" className="btn" disabled={!assistant.output.trim()} onClick={assistant.copyOutput}>
            <Copy size={14} />
            コピー
          </button>
          <button type="button" className="btn" disabled={running || building} onClick={assistant.runCodex}>
            {running ? <LoaderCircle size={14} className="spin" /> : <Play size={14} />}
            Codex
          </button>
          <button
            type="button"
            className="btn"
            disabled={!proposalFound}
            title={proposalFound ? "Patch提案を作成" : "Codex結果のJSON patch提案が必要です"}
            onClick={assistant.proposePatch}
          >
            <FileDiff size={14} />
            Patch
          </button>
        </div>
        {pending && (
          <section className="assistant-patch-preview">
            <div className="assistant-patch-title">{pending.patch.summary}</div>
            {pending.patch.reason && <div className="assistant-patch-reason">{pending.patch.reason}</div>}
            <div className="assistant-patch-columns">
              <pre className="assistant-patch-before">{pending.patch.preview.before ?? "(new file)"}</pre>
              <pre className="assistant-patch-after">{pending.patch.preview.after ?? "(delete)"}</pre>
            </div>
            <div className="assistant-patch-actions">
              <button type="button" className="btn btn-primary" disabled={deciding} onClick={assistant.approve}>
                適用
              </button>
              <button type="button" className="btn" disabled={deciding} onClick={assistant.reject}>
                却下
              </button>
            </div>
          </section>
        )}
        <textarea
          className="assistant-output"
          placeholder="出典付きのCodex用コンテキストがここに表示されます"
          value={assistant.output}
          onChange={(e) => assistant.setOutput(e.target.value)}
        />
      </div>
    </aside>
  );
}
