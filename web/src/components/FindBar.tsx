import { ChevronDown, ChevronUp, Replace, Search, X } from "lucide-react";
import type { KeyboardEvent } from "react";
import { countLabel } from "../editing/findReplace";
import { isComposing } from "../keyboard";
import type { EditorArea } from "../state/editor";
import { useFindBarView, type FindBarArea } from "../state/findBar";

/** The find and replace bar, shown while a document is open. */
export function FindBar({ bar, editor }: { bar: FindBarArea; editor: Pick<EditorArea, "store"> }) {
  const find = useFindBarView(bar, editor);
  const noHits = find.activeTerm !== "" && find.hits.length === 0;
  const closeOnEscape = (event: KeyboardEvent) => {
    if (event.key === "Escape") find.close();
  };
  return (
    <div className="file-find-bar" role="search" aria-label="ファイル内検索">
      <div className="file-find-input-wrap">
        <Search size={13} className="file-find-icon" />
        <input
          ref={find.inputRef}
          className="file-find-input"
          type="text"
          value={find.input}
          placeholder="ファイル内を検索"
          spellCheck={false}
          onChange={(event) => find.setInput(event.target.value)}
          onKeyDown={(event) => {
            // Enter that confirms an input method's conversion does not search.
            if (event.key === "Enter" && !isComposing(event.nativeEvent)) {
              event.preventDefault();
              find.search(event.shiftKey ? -1 : 0);
            } else closeOnEscape(event);
          }}
        />
        <span className={noHits ? "file-find-count empty" : "file-find-count"}>
          {countLabel(find.input, find.activeTerm, find.index, find.hits.length)}
        </span>
      </div>
      <button
        type="button"
        className="btn btn-primary file-find-search-btn"
        disabled={find.input.trim() === ""}
        onClick={() => find.search(0)}
      >
        検索
      </button>
      <div className="file-find-nav">
        <button type="button" className="icon-btn small" title="前の一致" onClick={() => find.step(-1)}>
          <ChevronUp size={14} />
        </button>
        <button type="button" className="icon-btn small" title="次の一致" onClick={() => find.step(1)}>
          <ChevronDown size={14} />
        </button>
      </div>
      <div className="file-replace-input-wrap">
        <Replace size={13} className="file-find-icon" />
        <input
          className="file-replace-input"
          type="text"
          value={find.replacement}
          placeholder="置換後"
          spellCheck={false}
          onChange={(event) => find.setReplacement(event.target.value)}
          onKeyDown={closeOnEscape}
        />
      </div>
      <button type="button" className="btn" disabled={!find.canReplace} onClick={find.replaceCurrent}>
        置換
      </button>
      <button type="button" className="btn" disabled={!find.canReplace} onClick={find.replaceAll}>
        すべて置換
      </button>
      <button type="button" className="icon-btn small" title="検索を閉じる" onClick={find.close}>
        <X size={14} />
      </button>
    </div>
  );
}
