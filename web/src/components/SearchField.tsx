import { Search, X } from "lucide-react";
import { isPathLike } from "../files/paths";
import type { SearchBoxArea } from "../state/searchBox";
import type { SearchIndexArea } from "../state/searchIndex";
import { useStore } from "../state/store";
import { IndexStatusLine } from "./IndexStatusLine";
import { SuggestionPopover } from "./SuggestionPopover";

export interface SearchFieldProps {
  searchBox: SearchBoxArea;
  index: SearchIndexArea;
  rootPath: string;
}

/** The search box in the filter panel: a query or a path; its text also filters the tree and the flat list. */
export function SearchField({ searchBox, index, rootPath }: SearchFieldProps) {
  const text = useStore(searchBox.store, (s) => s.text);
  const pathLike = isPathLike(text);
  return (
    <div className="sidebar-search-block">
      <div className={pathLike ? "sidebar-search path-mode" : "sidebar-search"}>
        <Search size={13} className="sidebar-search-icon" />
        <input
          className="sidebar-search-input"
          type="text"
          value={text}
          placeholder="検索 or パス入力 (../, ./, ~/...)"
          spellCheck={false}
          onChange={(event) => searchBox.setText(event.target.value)}
          onKeyDown={searchBox.onKeyDown}
        />
        {text !== "" && (
          <button type="button" className="sidebar-search-clear" title="検索クリア" onClick={searchBox.clear}>
            <X size={12} />
          </button>
        )}
        <SuggestionPopover searchBox={searchBox} />
      </div>
      {pathLike && <div className="path-search-hint">Enter で移動、Tab で候補補完</div>}
      {!pathLike && <IndexStatusLine index={index} rootPath={rootPath} />}
    </div>
  );
}
