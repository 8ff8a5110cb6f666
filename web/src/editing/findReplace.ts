// Finding a term in a text without regard to letter case, and replacing what was found.
//
// Hits are offsets into the text itself. Lower-casing may change a length ("İ" becomes "i̇", two code
// units), so the comparison runs on a lower-cased copy whose positions are mapped back to the text;
// a hit never splits one of the text's characters.

export interface Hit {
  start: number;
  end: number;
}

interface Folded {
  lower: string;
  /** Offset in the text of each offset in lower (one more entry for the end); null when equal. */
  toText: Int32Array | null;
}

const FOLD_CHUNK = 512;

function fold(text: string): Folded {
  const lower = text.toLowerCase();
  // Lower-casing never shortens a character: the same length means every offset is unchanged.
  if (lower.length === text.length) return { lower, toText: null };
  const parts: string[] = [];
  const toText: number[] = [];
  for (let chunkStart = 0; chunkStart < text.length;) {
    let chunkEnd = Math.min(chunkStart + FOLD_CHUNK, text.length);
    if (chunkEnd < text.length && isHighSurrogate(text.charCodeAt(chunkEnd - 1))) chunkEnd++;
    const chunk = text.slice(chunkStart, chunkEnd);
    const chunkLower = chunk.toLowerCase();
    if (chunkLower.length === chunk.length) {
      parts.push(chunkLower);
      for (let i = chunkStart; i < chunkEnd; i++) toText.push(i);
    } else {
      // Only here, character by character: which character grew, and by how much.
      for (let i = chunkStart; i < chunkEnd;) {
        const width = isHighSurrogate(text.charCodeAt(i)) && i + 1 < chunkEnd ? 2 : 1;
        const part = text.slice(i, i + width).toLowerCase();
        parts.push(part);
        for (let k = 0; k < part.length; k++) toText.push(i);
        i += width;
      }
    }
    chunkStart = chunkEnd;
  }
  toText.push(text.length);
  return { lower: parts.join(""), toText: Int32Array.from(toText) };
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

/**
 * Every occurrence of term in text, case-insensitively, left to right, never overlapping: the search
 * resumes where the previous hit ends. An empty term has no hits.
 */
export function findHits(text: string, term: string): Hit[] {
  const needle = term.toLowerCase();
  if (needle === "") return [];
  const { lower, toText } = fold(text);
  const hits: Hit[] = [];
  let from = 0;
  for (;;) {
    const at = lower.indexOf(needle, from);
    if (at < 0) break;
    const endInLower = at + needle.length;
    if (!toText) {
      hits.push({ start: at, end: endInLower });
      from = endInLower;
      continue;
    }
    // A hit that begins or ends inside one character's lower-case form covers that whole character.
    const start = toText[at]!;
    let endAt = endInLower;
    while (endAt < lower.length && toText[endAt] === toText[endAt - 1]) endAt++;
    const end = toText[endAt]!;
    const last = hits[hits.length - 1];
    if (!last || start >= last.end) hits.push({ start, end });
    from = endAt;
  }
  return hits;
}

/** The text with the given hits (sorted, not overlapping) replaced, left to right. */
export function replaceHits(text: string, hits: readonly Hit[], replacement: string): string {
  const parts: string[] = [];
  let pos = 0;
  for (const hit of hits) {
    parts.push(text.slice(pos, hit.start), replacement);
    pos = hit.end;
  }
  parts.push(text.slice(pos));
  return parts.join("");
}

/** The index of the hit to go to: the first for step 0, else one step on from current, wrapping. */
export function steppedIndex(current: number, step: number, count: number): number {
  if (count === 0) return 0;
  const base = step === 0 ? 0 : current + step;
  return ((base % count) + count) % count;
}

export interface Replaced {
  text: string;
  /** The current hit afterwards: the one that followed the replaced hit. */
  index: number;
}

/** Replaces the hit at index (clamped to the last hit). Null without hits. */
export function replaceOne(text: string, hits: readonly Hit[], index: number, replacement: string): Replaced | null {
  if (hits.length === 0) return null;
  const at = Math.min(Math.max(index, 0), hits.length - 1);
  return {
    text: replaceHits(text, [hits[at]!], replacement),
    index: Math.min(at, Math.max(hits.length - 2, 0)),
  };
}

/** The find bar's count: "未検索" until the typed term has been searched, else current/total. */
export function countLabel(input: string, activeTerm: string, index: number, hitCount: number): string {
  if (input.trim() !== activeTerm) return "未検索";
  if (activeTerm === "") return "0/0";
  return `${hitCount === 0 ? 0 : index + 1}/${hitCount}`;
}

export interface Segment {
  text: string;
  hit: boolean;
}

/** A text cut at the occurrences of term, for drawing them marked (as text, never as HTML). */
export function highlightSegments(text: string, term: string): Segment[] {
  const segments: Segment[] = [];
  let pos = 0;
  for (const hit of findHits(text, term)) {
    if (hit.start > pos) segments.push({ text: text.slice(pos, hit.start), hit: false });
    segments.push({ text: text.slice(hit.start, hit.end), hit: true });
    pos = hit.end;
  }
  if (pos < text.length || segments.length === 0) segments.push({ text: text.slice(pos), hit: false });
  return segments;
}
