import { Search, X } from "lucide-react";
import type { SearchBox } from "../state/searchBox";

/** The search box's field in the filter panel; its text filters the tree and the flat list. */
export function SearchField({ searchBox }: { searchBox: SearchBox }) {
  const { text, setText } = searchBox;
  return (
    <div className="sidebar-search">
      <Search size={13} className="sidebar-search-icon" />
      <input
        className="sidebar-search-input"
        type="text"
        value={text}
        placeholder="検索 or パス入力 (../, ./, ~/...)"
        spellCheck={false}
        onChange={(event) => setText(event.target.value)}
      />
      {text !== "" && (
        <button type="button" className="sidebar-search-clear" title="検索クリア" onClick={() => setText("")}>
          <X size={12} />
        </button>
      )}
    </div>
  );
}
