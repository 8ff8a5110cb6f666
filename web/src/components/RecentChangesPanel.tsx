import { ChevronRight, Clock, FileText, RefreshCw } from "lucide-react";
import { isUnconfirmed } from "../files/collections";
import { relativeFolder } from "../files/paths";
import { formatTime } from "../format";
import { RECENT_SHOWN, type RecentChangesArea } from "../state/recentChanges";
import { useStore } from "../state/store";

export interface RecentChangesPanelProps {
  recent: RecentChangesArea;
  seen: Readonly<Record<string, number>>;
  rootPath: string;
  activePath: string | null;
  onOpenDocument(path: string): void;
}

/** The root folder's most recently changed files, with the count of those not yet seen. */
export function RecentChangesPanel({ recent, seen, rootPath, activePath, onOpenDocument }: RecentChangesPanelProps) {
  const list = useStore(recent.store, (s) => s.list);
  const expanded = useStore(recent.store, (s) => s.expanded);
  const loadedFor = useStore(recent.store, (s) => s.loadedFor);
  if (list.length === 0) {
    // The list of a new root folder comes after its tree: its place is kept meanwhile, so the rows do
    // not move down under a click aimed at them.
    return loadedFor === rootPath ? null : (
      <div className="recent-changes-placeholder" aria-hidden="true">
        <span className="recent-changes-toggle">&nbsp;</span>
      </div>
    );
  }
  const unconfirmed = list.filter((entry) => isUnconfirmed(entry, seen)).length;
  const latest = list[0]!;
  const latestFolder = relativeFolder(latest.path, rootPath);
  return (
    <section className={expanded ? "recent-changes-panel expanded" : "recent-changes-panel collapsed"} aria-label="最近更新">
      <div className="recent-changes-header">
        <button
          type="button"
          className="recent-changes-toggle"
          title={expanded ? "最近更新をたたむ" : "最近更新を展開"}
          aria-expanded={expanded}
          onClick={recent.toggleExpanded}
        >
          <Clock size={12} />
          <span className="recent-changes-label">最近更新</span>
          {unconfirmed > 0 && <span className="recent-unconfirmed-count">{unconfirmed}</span>}
          {!expanded && (
            <span className="recent-latest-summary">
              {latest.name}
              {latestFolder && ` ${latestFolder}`}
            </span>
          )}
          <ChevronRight size={12} className="recent-toggle-chevron" />
        </button>
        <button type="button" className="recent-refresh-btn" title="最近更新を再読み込み" onClick={() => void recent.reload(rootPath)}>
          <RefreshCw size={11} />
        </button>
      </div>
      {expanded && (
        <div className="recent-changes-list">
          {list.slice(0, RECENT_SHOWN).map((entry) => {
            const folder = relativeFolder(entry.path, rootPath);
            const time = formatTime(entry.modified);
            return (
              <div
                key={entry.path}
                className={entry.path === activePath ? "recent-change-row active" : "recent-change-row"}
                title={`${entry.path}\n最終更新: ${time}`}
                onClick={() => onOpenDocument(entry.path)}
              >
                <span className={isUnconfirmed(entry, seen) ? "unconfirmed-dot visible" : "unconfirmed-dot"} />
                <FileText size={12} className="tree-icon" />
                <span className="recent-change-text">
                  <span className="recent-change-name">{entry.name}</span>
                  {folder && <span className="recent-change-path">{folder}</span>}
                </span>
                <span className="recent-change-time">{time}</span>
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}
