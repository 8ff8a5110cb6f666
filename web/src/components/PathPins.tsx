import { Copy, FileText, Folder, Pin, Trash2, X } from "lucide-react";
import { memo } from "react";
import { resolvedItem } from "../files/collections";
import { relativeFolder } from "../files/paths";
import type { PathCollections } from "../state/pathCollections";
import { useEntrySources, type EntryAreas } from "../state/sidebar";

export interface PathPinsProps {
  collections: PathCollections;
  /** Where the rows take names from. */
  areas: EntryAreas;
  rootPath: string | null;
  onCopyPath(path: string): void;
}

/** The path pins panel of the sticky panel, shown with or without a root folder while there are pins. */
export const PathPins = memo(function PathPins({ collections, areas, rootPath, onCopyPath }: PathPinsProps) {
  const paths = collections.pinPaths;
  if (paths.length === 0) return null;
  return <Pins paths={paths} collections={collections} areas={areas} rootPath={rootPath} onCopyPath={onCopyPath} />;
});

/** The panel itself, which follows the listings only while there are pins. */
function Pins({ paths, collections, areas, rootPath, onCopyPath }: PathPinsProps & { paths: readonly string[] }) {
  const sources = useEntrySources(areas);
  return (
    <section className="path-pin-panel" aria-label="フルパスコピー用ピン">
      <div className="work-board-header">
        <span className="path-pin-title">
          <Pin size={12} className="pin-mark" />
          フルパスコピー
          <span className="path-pin-count">{paths.length}</span>
        </span>
        <span className="work-board-actions">
          <button type="button" className="path-pin-copy" title="フルパスを一括コピー" onClick={() => void collections.copyAllPins()}>
            <Copy size={11} />
            コピー
          </button>
          <button type="button" className="icon-btn small" title="コピー用ピンを空にする" onClick={collections.clearPins}>
            <Trash2 size={12} />
          </button>
        </span>
      </div>
      <div className="work-board-list">
        {paths.map((path) => {
          const item = resolvedItem(path, sources);
          const folder = relativeFolder(path, rootPath);
          return (
            <div key={path} className="path-pin-row" title={path} onClick={() => onCopyPath(path)}>
              {item.isDir ? <Folder size={13} className="tree-icon" /> : <FileText size={13} className="tree-icon" />}
              <span className="path-pin-text">
                <span className="work-board-name">{item.name}</span>
                <span className="work-board-path">{folder}</span>
              </span>
              <button
                type="button"
                className="work-board-remove"
                title="コピー用ピンを外す"
                onClick={(event) => {
                  event.stopPropagation();
                  collections.togglePin(path);
                }}
              >
                <X size={11} />
              </button>
            </div>
          );
        })}
      </div>
    </section>
  );
}
