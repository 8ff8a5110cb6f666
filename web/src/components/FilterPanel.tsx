import { ArrowDownWideNarrow, ArrowUpNarrowWide, Files } from "lucide-react";
import type { SortKey, TypeFilter } from "../files/entries";
import type { FileBrowserArea } from "../state/fileBrowser";
import type { RecentChangesArea } from "../state/recentChanges";
import type { SearchBoxArea } from "../state/searchBox";
import type { SearchIndexArea } from "../state/searchIndex";
import { useStore } from "../state/store";
import { RecentChangesPanel } from "./RecentChangesPanel";
import { SearchField } from "./SearchField";

const SORT_TABS: [SortKey, string][] = [
  ["name", "名前"],
  ["date", "日付"],
  ["size", "サイズ"],
];

export interface FilterPanelProps {
  browser: FileBrowserArea;
  searchBox: SearchBoxArea;
  searchIndex: SearchIndexArea;
  recent: RecentChangesArea;
  seen: Readonly<Record<string, number>>;
  activePath: string | null;
  onOpenDocument(path: string): void;
}

/**
 * With a root folder: the search box with its lines, the recent changes while the search text is
 * blank, the type filter with files-only mode, and the sort row.
 */
export function FilterPanel({ browser, searchBox, searchIndex, recent, seen, activePath, onOpenDocument }: FilterPanelProps) {
  const typeFilter = useStore(browser.store, (s) => s.typeFilter);
  const filesOnly = useStore(browser.store, (s) => s.filesOnly);
  const sortKey = useStore(browser.store, (s) => s.sortKey);
  const sortDirection = useStore(browser.store, (s) => s.sortDirection);
  const rootPath = useStore(browser.store, (s) => s.rootFolder?.path ?? "");
  const blank = useStore(searchBox.store, (s) => s.text.trim() === "");
  return (
    <div className="sidebar-filter-sort-panel">
      <SearchField searchBox={searchBox} index={searchIndex} rootPath={rootPath} />
      {blank && (
        <RecentChangesPanel recent={recent} seen={seen} rootPath={rootPath} activePath={activePath} onOpenDocument={onOpenDocument} />
      )}
      <div className="filter-row">
        <label className="filter-label" htmlFor="type-filter">
          種類:
        </label>
        <select
          id="type-filter"
          className="filter-select"
          value={typeFilter}
          onChange={(event) => browser.setTypeFilter(event.target.value as TypeFilter)}
        >
          <option value="all">すべてのファイル (*)</option>
          <option value="markdown">マークダウン (.md, .markdown)</option>
          <option value="text">テキスト (.txt)</option>
        </select>
        <button
          type="button"
          className={filesOnly ? "files-only-btn active" : "files-only-btn"}
          title={filesOnly ? "フォルダを表示する" : "フォルダを非表示にしてファイルのみ表示する"}
          aria-pressed={filesOnly}
          onClick={browser.toggleFilesOnly}
        >
          <Files size={13} />
        </button>
      </div>
      <div className="sort-row">
        {SORT_TABS.map(([key, label]) => (
          <button
            key={key}
            type="button"
            className={key === sortKey ? "sort-tab-btn active" : "sort-tab-btn"}
            onClick={() => browser.setSortKey(key)}
          >
            {label}
          </button>
        ))}
        <button
          type="button"
          className="sort-direction-btn"
          title={sortDirection === "asc" ? "昇順 (クリックで降順に変更)" : "降順 (クリックで昇順に変更)"}
          onClick={browser.toggleSortDirection}
        >
          {sortDirection === "asc" ? <ArrowUpNarrowWide size={13} /> : <ArrowDownWideNarrow size={13} />}
        </button>
      </div>
    </div>
  );
}
