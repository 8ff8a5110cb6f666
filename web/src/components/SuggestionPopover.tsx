import { FileText, Folder } from "lucide-react";
import { Fragment } from "react";
import { contentHitFile, isPathLike } from "../files/paths";
import type { SearchBox, SearchHit } from "../state/searchBox";
import { Highlighted } from "./Highlighted";

const SECTION_TITLES = { path: "ファイル名・パス", content: "本文" } as const;

function HitRow({ hit, index, searchBox, term }: { hit: SearchHit; index: number; searchBox: SearchBox; term: string }) {
  const content = hit.kind === "content";
  let className = "path-suggestion-row";
  if (content) className += " content-result";
  if (index === searchBox.active) className += " active";
  const main = content && hit.heading_path ? hit.heading_path : hit.name;
  const meta = content ? `${contentHitFile(hit.display_path, hit.name)} / ${hit.line_start}-${hit.line_end}行` : hit.display_path;
  return (
    <div
      className={className}
      title={hit.path}
      role="option"
      aria-selected={index === searchBox.active}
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
export function SuggestionPopover({ searchBox }: { searchBox: SearchBox }) {
  const term = searchBox.text.trim();
  const { hits } = searchBox;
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
          <HitRow hit={hit} index={i} searchBox={searchBox} term={term} />
        </Fragment>
      ))}
      {!pathLike && hasContentHit && !hasPathHit && <div className="search-suggestion-footer">本文キーワード検索の結果です</div>}
    </div>
  );
}
