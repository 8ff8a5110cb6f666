import { FileText, Folder } from "lucide-react";
import { Fragment } from "react";
import { contentHitFile, isPathLike } from "../files/paths";
import type { SearchBoxArea, SearchHit } from "../state/searchBox";
import { useStore } from "../state/store";
import { Highlighted } from "./Highlighted";

const SECTION_TITLES = { path: "ファイル名・パス", content: "本文" } as const;

interface HitRowProps {
  hit: SearchHit;
  index: number;
  active: boolean;
  searchBox: SearchBoxArea;
  term: string;
}

function HitRow({ hit, index, active, searchBox, term }: HitRowProps) {
  const content = hit.kind === "content";
  let className = "path-suggestion-row";
  if (content) className += " content-result";
  if (active) className += " active";
  const main = content && hit.heading_path ? hit.heading_path : hit.name;
  const meta = content ? `${contentHitFile(hit.display_path, hit.name)} / ${hit.line_start}-${hit.line_end}行` : hit.display_path;
  return (
    <div
      className={className}
      title={hit.path}
      role="option"
      aria-selected={active}
      onMouseEnter={() => searchBox.setActive(index)}
      onClick={() => void searchBox.openHit(hit)}
    >
      {hit.kind === "path" && hit.is_dir ? (
        <Folder size={13} className="path-suggestion-icon" />
      ) : (
        <FileText size={13} className="path-suggestion-icon" />
      )}
      <span className="path-suggestion-text">
        <span className="path-suggestion-main">
          <Highlighted text={main} term={term} />
        </span>
        <span className="path-suggestion-meta">
          <Highlighted text={meta} term={term} />
        </span>
        {content && (
          <span className="path-suggestion-preview">
            <Highlighted text={hit.preview} term={term} />
          </span>
        )}
      </span>
    </div>
  );
}

/** The hits under the field, with the typed path's own row and, for a query, section titles. */
export function SuggestionPopover({ searchBox }: { searchBox: SearchBoxArea }) {
  const term = useStore(searchBox.store, (s) => s.text.trim());
  const hits = useStore(searchBox.store, (s) => s.hits);
  const active = useStore(searchBox.store, (s) => s.active);
  if (term === "" || hits.length === 0) return null;
  const pathLike = isPathLike(term);
  const hasPathHit = hits.some((hit) => hit.kind === "path");
  const hasContentHit = hits.some((hit) => hit.kind === "content");
  return (
    // Pressing a row must not take the focus from the field.
    <div className="path-suggestion-popover" role="listbox" onMouseDown={(event) => event.preventDefault()}>
      {pathLike && hasPathHit && (
        <div className="path-suggestion-row path-suggestion-current" onClick={() => void searchBox.openTypedPath(term)}>
          <span className="path-suggestion-main">このパスを開く</span>
          <span className="path-suggestion-meta">
            <Highlighted text={term} term={term} />
          </span>
        </div>
      )}
      {hits.map((hit, i) => (
        <Fragment key={`${hit.kind}:${i}:${hit.path}`}>
          {!pathLike && (i === 0 || hits[i - 1]!.kind !== hit.kind) && (
            <div className="search-suggestion-section">{SECTION_TITLES[hit.kind]}</div>
          )}
          <HitRow hit={hit} index={i} active={i === active} searchBox={searchBox} term={term} />
        </Fragment>
      ))}
      {!pathLike && hasContentHit && !hasPathHit && <div className="search-suggestion-footer">本文キーワード検索の結果です</div>}
    </div>
  );
}
