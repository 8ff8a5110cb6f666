import { indexStatusText, type SearchIndexArea } from "../state/searchIndex";
import { useStore } from "../state/store";

/** The root folder's index state under the search box, with a rebuild while it is not ready. */
export function IndexStatusLine({ index, rootPath }: { index: SearchIndexArea; rootPath: string }) {
  const status = useStore(index.store, (s) => s.status);
  const rebuilding = useStore(index.store, (s) => s.rebuilding);
  return (
    <div className="search-index-status">
      <span>{indexStatusText(status, rebuilding)}</span>
      {status && status.state !== "ready" && (
        <button
          type="button"
          className="search-index-action"
          title="現在のルートフォルダを明示的に走査して本文検索を準備"
          disabled={rebuilding}
          onClick={() => void index.rebuild(rootPath)}
        >
          再構築
        </button>
      )}
    </div>
  );
}
