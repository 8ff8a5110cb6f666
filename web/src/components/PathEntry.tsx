import { X } from "lucide-react";
import type { SearchBoxArea } from "../state/searchBox";
import { useStore } from "../state/store";
import { SuggestionPopover } from "./SuggestionPopover";

/** Without a root folder: the path field that opens a typed file or folder. */
export function PathEntry({ searchBox }: { searchBox: SearchBoxArea }) {
  const text = useStore(searchBox.store, (s) => s.text);
  return (
    <div className="path-entry">
      <div className="sidebar-search path-mode">
        <input
          className="sidebar-search-input path-entry-input"
          type="text"
          value={text}
          placeholder="パスを入力して Enter (../, ./, ~/...)"
          spellCheck={false}
          onChange={(event) => searchBox.setText(event.target.value)}
          onKeyDown={searchBox.onKeyDown}
        />
        {text !== "" && (
          <button type="button" className="sidebar-search-clear" title="クリア" onClick={searchBox.clear}>
            <X size={12} />
          </button>
        )}
        <SuggestionPopover searchBox={searchBox} />
      </div>
      <p className="path-entry-note">ファイルまたはフォルダのパスを入力して Enter で開けます。相対パスは今いるフォルダから解決します。</p>
    </div>
  );
}
