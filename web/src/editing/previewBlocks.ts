// The preview of a long document is built block by block, so that a keystroke converts and sanitises
// only the block it changed. A block boundary is placed only where the converter itself would start a
// new, independent top-level block, so the blocks' HTML put together equals the whole text's HTML:
//
// - after a blank line, before a line that starts in the first column and is not a list marker (a
//   list stays one block, so its looseness is decided as a whole);
// - never inside a fenced code block;
// - a text with raw HTML, or with a fence opened in an indented line (which may belong to a list item
//   and end with it), is one block: its tags may span blocks.
//
// Reference definitions reach every block: each block is converted knowing all definitions of the text.

import { linkDefinitions, markdownToHtml, previewHtml, sanitizedNodes, wrapTables, type LinkDefinitions } from "./markdown";

const FENCE_OPEN = /^( {0,3})(`{3,}(?=[^`]*$)|~{3,})/;
const LIST_MARKER = /^(?:[-*+]|\d{1,9}[.)])(?:\s|$)/;
const RAW_HTML = /<[A-Za-z!?/]/;
const BLANK = /^[ \t]*$/;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/**
 * Where blocks start in the text after `from` (itself a block start), up to the first start that
 * `joins` accepts (included); null when the text must stay one block.
 */
function blockStarts(source: string, from: number, joins?: (start: number) => boolean): { starts: number[]; joined: boolean } | null {
  const starts: number[] = [];
  let fenceClose: RegExp | null = null;
  let previousBlank = false;
  let pos = from;
  for (;;) {
    const newline = source.indexOf("\n", pos);
    const line = source.slice(pos, newline < 0 ? source.length : newline);
    if (fenceClose) {
      if (fenceClose.test(line)) fenceClose = null;
      previousBlank = false;
    } else {
      if (RAW_HTML.test(line)) return null;
      const blank = BLANK.test(line);
      if (!blank && previousBlank && line[0] !== " " && line[0] !== "\t" && !LIST_MARKER.test(line)) {
        starts.push(pos);
        if (joins?.(pos)) return { starts, joined: true };
      }
      const fence = FENCE_OPEN.exec(line);
      if (fence) {
        if (fence[1] !== "") return null;
        fenceClose = new RegExp(`^ {0,3}${escapeRegExp(fence[2]!)}[~\`]* *$`);
      }
      previousBlank = blank;
    }
    if (newline < 0) return { starts, joined: false };
    pos = newline + 1;
  }
}

/** The text with its line breaks normalised to "\n", as the converter reads them. */
function normalised(text: string): string {
  return text.includes("\r") ? text.replace(/\r\n|\r/g, "\n") : text;
}

/**
 * The text cut into blocks that convert independently; joined they give the text back (with its
 * line breaks normalised to "\n", as the converter reads them).
 */
export function splitPreviewBlocks(text: string): string[] {
  const source = normalised(text);
  const starts = [0, ...(blockStarts(source, 0)?.starts ?? [])];
  return starts.map((start, i) => source.slice(start, starts[i + 1] ?? source.length));
}

export interface PreviewBlock {
  /** Unique among the blocks of one text, and kept by a block that an edit elsewhere left as it was. */
  key: string;
  source: string;
}

export interface PreviewPlan {
  /** The text as converted. */
  source: string;
  blocks: PreviewBlock[];
  /** Where each block starts in the source. */
  starts: number[];
  definitions: LinkDefinitions | undefined;
  /** A short name for the definitions, so converted blocks are reused only under the same ones. */
  definitionsKey: string;
}

const NO_DEFINITIONS: PreviewPlan["definitions"] = undefined;
const EMPTY_PLAN: PreviewPlan = { source: "", blocks: [], starts: [], definitions: NO_DEFINITIONS, definitionsKey: "" };
let keysGiven = 0;

/** The length of the text both strings start with; compared a chunk at a time, natively. */
function commonPrefix(a: string, b: string): number {
  const limit = Math.min(a.length, b.length);
  let at = 0;
  while (at + 1024 <= limit && a.slice(at, at + 1024) === b.slice(at, at + 1024)) at += 1024;
  while (at < limit && a.charCodeAt(at) === b.charCodeAt(at)) at++;
  return at;
}

/** The length of the text both strings end with, at most `limit`. */
function commonSuffix(a: string, b: string, limit: number): number {
  let at = 0;
  while (at + 1024 <= limit && a.slice(a.length - at - 1024, a.length - at) === b.slice(b.length - at - 1024, b.length - at)) at += 1024;
  while (at < limit && a.charCodeAt(a.length - at - 1) === b.charCodeAt(b.length - at - 1)) at++;
  return at;
}

/** The index of the last of the ascending numbers at or below the value (0 when none is). */
function lastAtOrBelow(numbers: number[], value: number): number {
  let low = 0;
  let high = numbers.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (numbers[middle]! <= value) low = middle;
    else high = middle - 1;
  }
  return low;
}

/**
 * The text cut into blocks, each with the reference definitions of the whole text. Given the plan of
 * an earlier text, only the part around the change is cut again, and every block the change left as
 * it was keeps its key (and object), so drawing it again costs nothing.
 */
export function planPreview(text: string, previous: PreviewPlan = EMPTY_PLAN): PreviewPlan {
  const source = normalised(text);
  if (source === previous.source) return previous;
  if (source === "") return EMPTY_PLAN;
  let starts: number[];
  // The blocks before `from` and from `rejoin` on are the previous plan's; the ones between are new.
  let from: number;
  let rejoin = previous.blocks.length;
  let shift = 0;
  if (previous.blocks.length > 1) {
    const old = previous.source;
    const prefix = commonPrefix(old, source);
    const suffixStart = source.length - commonSuffix(old, source, Math.min(old.length, source.length) - prefix);
    shift = source.length - old.length;
    // A cut stands where its line and the line before it are unchanged: from the start of the block
    // before the changed one. Past the change, the first cut that the previous plan made at the same
    // place in the same text joins it: from there on both are cut alike.
    from = Math.max(0, lastAtOrBelow(previous.starts, prefix) - 1);
    const scan = blockStarts(source, previous.starts[from]!, (start) => {
      if (start < suffixStart) return false;
      const at = lastAtOrBelow(previous.starts, start - shift);
      if (previous.starts[at] !== start - shift) return false;
      rejoin = at;
      return true;
    });
    if (!scan) return wholePlan(source, previous);
    if (!scan.joined) rejoin = previous.blocks.length;
    starts = [...previous.starts.slice(0, from + 1), ...scan.starts];
    if (scan.joined) starts.pop();
  } else {
    const scan = blockStarts(source, 0);
    if (!scan) return wholePlan(source, previous);
    starts = [0, ...scan.starts];
    from = 0;
    rejoin = previous.blocks.length;
  }
  const blocks = previous.blocks.slice(0, from);
  const middleEnd = starts.length;
  const oldMiddle = previous.blocks.slice(from, rejoin);
  for (let i = from; i < middleEnd; i++) {
    const blockSource = source.slice(
      starts[i]!,
      starts[i + 1] ?? (rejoin < previous.blocks.length ? previous.starts[rejoin]! + shift : source.length),
    );
    const same = oldMiddle[i - from];
    blocks.push(same && same.source === blockSource ? same : { key: `b${++keysGiven}`, source: blockSource });
  }
  for (let i = rejoin; i < previous.blocks.length; i++) {
    blocks.push(previous.blocks[i]!);
    starts.push(previous.starts[i]! + shift);
  }
  // The definitions stay the previous ones unless a block that went or came may define one.
  const defines = (block: PreviewBlock) => block.source.includes("]:");
  const newMiddle = blocks.slice(from, middleEnd);
  if (blocks.length > 1 && previous.blocks.length > 1 && !oldMiddle.some(defines) && !newMiddle.some(defines)) {
    return { source, blocks, starts, definitions: previous.definitions, definitionsKey: previous.definitionsKey };
  }
  return { source, blocks, starts, ...definitionsOf(blocks) };
}

/** A text that converts only as a whole: one block, the same one as before when it was already so. */
function wholePlan(source: string, previous: PreviewPlan): PreviewPlan {
  const block =
    previous.blocks.length === 1 && previous.blocks[0]!.source === source ? previous.blocks[0]! : { key: `b${++keysGiven}`, source };
  return { source, blocks: [block], starts: [0], definitions: NO_DEFINITIONS, definitionsKey: "" };
}

function definitionsOf(blocks: PreviewBlock[]): Pick<PreviewPlan, "definitions" | "definitionsKey"> {
  let definitions: LinkDefinitions | undefined;
  if (blocks.length > 1) {
    for (const { source } of blocks) {
      if (!source.includes("]:")) continue;
      // The first definition of a label in the text wins, as in a whole-text conversion.
      for (const [label, target] of Object.entries(cachedDefinitions(source))) {
        definitions ??= Object.create(null) as LinkDefinitions;
        if (!(label in definitions)) definitions[label] = target;
      }
    }
  }
  return { definitions, definitionsKey: definitions ? definitionsName(JSON.stringify(definitions)) : "" };
}

// Each distinct set of definitions gets a number, never given twice; the cache keys carry that.
const definitionNames = new Map<string, string>();
let namesGiven = 0;

function definitionsName(definitions: string): string {
  let name = definitionNames.get(definitions);
  if (name === undefined) {
    if (definitionNames.size >= 256) definitionNames.clear();
    name = `d${++namesGiven}`;
    definitionNames.set(definitions, name);
  }
  return name;
}

/** A map that forgets its least recently used entries beyond a total size. */
class LruCache<V> {
  private readonly entries = new Map<string, V>();
  private total = 0;

  constructor(
    private readonly limit: number,
    private readonly sizeOf: (key: string, value: V) => number,
  ) {}

  get(key: string): V | undefined {
    const value = this.entries.get(key);
    if (value !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, value);
    }
    return value;
  }

  set(key: string, value: V): void {
    this.entries.set(key, value);
    this.total += this.sizeOf(key, value);
    for (const [oldKey, oldValue] of this.entries) {
      if (this.total <= this.limit || this.entries.size === 1) break;
      this.entries.delete(oldKey);
      this.total -= this.sizeOf(oldKey, oldValue);
    }
  }
}

// Enough for the blocks of several long documents; a block's HTML is about twice its source.
const htmlCache = new LruCache<string>(8_000_000, (key, html) => key.length + html.length);
const definitionCache = new LruCache<LinkDefinitions>(1_000_000, (key) => key.length);

function cachedDefinitions(source: string): LinkDefinitions {
  let definitions = definitionCache.get(source);
  if (!definitions) {
    definitions = linkDefinitions(source);
    definitionCache.set(source, definitions);
  }
  return definitions;
}

/** Whether a block's HTML may change with the text's definitions: only a bracket can refer to one. */
export function usesDefinitions(source: string): boolean {
  return source.includes("[");
}

function cacheKey(source: string, plan: Pick<PreviewPlan, "definitionsKey">): string {
  return (usesDefinitions(source) ? plan.definitionsKey : "") + "\u0000" + source;
}

/** A block's sanitised HTML under the text's definitions; converted once, then reused. */
export function blockHtml(source: string, plan: Pick<PreviewPlan, "definitions" | "definitionsKey">): string {
  return blocksHtml([source], plan)[0]!;
}

/**
 * Blocks' sanitised HTML under the text's definitions. The blocks not converted yet are converted
 * one by one and sanitised together, each in a wrapper of its own: setting the sanitiser up costs
 * more than a short block. (Blocks of a text cut in several hold no raw HTML, so each block's HTML is
 * whole and stays inside its wrapper.)
 */
export function blocksHtml(sources: string[], plan: Pick<PreviewPlan, "definitions" | "definitionsKey">): string[] {
  const keys = sources.map((source) => cacheKey(source, plan));
  const found = keys.map((key) => htmlCache.get(key));
  const missing = found.flatMap((html, i) => (html === undefined ? [i] : []));
  if (missing.length === 1) found[missing[0]!] = previewHtml(sources[missing[0]!]!, plan.definitions);
  else if (missing.length > 1) {
    const wrapped = missing.map((i) => `<div>${wrapTables(markdownToHtml(sources[i]!, plan.definitions))}</div>`).join("");
    const blocks = sanitizedNodes(wrapped).children;
    missing.forEach(
      (at, i) => (found[at] = blocks.length === missing.length ? blocks[i]!.innerHTML : previewHtml(sources[at]!, plan.definitions)),
    );
  }
  for (const i of missing) htmlCache.set(keys[i]!, found[i]!);
  return found as string[];
}
