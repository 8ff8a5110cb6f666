import { highlightSegments } from "../editing/findReplace";

/**
 * A text with each occurrence of term marked, found without regard to letter case. Every piece is a
 * text node: the text is never read as HTML.
 */
export function Highlighted({ text, term }: { text: string; term: string }) {
  const trimmed = term.trim();
  if (trimmed === "") return <>{text}</>;
  return (
    <>
      {highlightSegments(text, trimmed).map((segment, i) =>
        segment.hit ? (
          <mark key={i} className="search-hit">
            {segment.text}
          </mark>
        ) : (
          segment.text
        ),
      )}
    </>
  );
}
