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

import { linkDefinitions, previewHtml, type LinkDefinitions } from "./markdown";

const FENCE_OPEN = /^( {0,3})(`{3,}(?=[^`]*$)|~{3,})/;
const LIST_MARKER = /^(?:[-*+]|\d{1,9}[.)])(?:\s|$)/;
const RAW_HTML = /<[A-Za-z!?/]/;
const BLANK = /^[ \t]*$/;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/**
 * The text cut into blocks that convert independently; joined they give the text back (with its
 * line breaks normalised to "\n", as the converter reads them).
 */
export function splitPreviewBlocks(text: string): string[] {
  const source = text.includes("\r") ? text.replace(/\r\n|\r/g, "\n") : text;
  const blocks: string[] = [];
  let blockStart = 0;
  let fenceClose: RegExp | null = null;
  let previousBlank = false;
  let pos = 0;
  for (;;) {
    const newline = source.indexOf("\n", pos);
    const line = source.slice(pos, newline < 0 ? source.length : newline);
    if (fenceClose) {
      if (fenceClose.test(line)) fenceClose = null;
      previousBlank = false;
    } else {
      if (RAW_HTML.test(line)) return [source];
      const blank = BLANK.test(line);
      if (!blank && previousBlank && pos > blockStart && line[0] !== " " && line[0] !== "\t" && !LIST_MARKER.test(line)) {
        blocks.push(source.slice(blockStart, pos));
        blockStart = pos;
      }
      const fence = FENCE_OPEN.exec(line);
      if (fence) {
        if (fence[1] !== "") return [source];
        fenceClose = new RegExp(`^ {0,3}${escapeRegExp(fence[2]!)}[~\`]* *$`);
      }
      previousBlank = blank;
    }
    if (newline < 0) break;
    pos = newline + 1;
  }
  blocks.push(source.slice(blockStart));
  return blocks;
}

export interface PreviewBlock {
  /** Unique among the blocks of one text, and the same for the same block after an edit elsewhere. */
  key: string;
  source: string;
}

export interface PreviewPlan {
  blocks: PreviewBlock[];
  definitions: LinkDefinitions | undefined;
  /** A short name for the definitions, so converted blocks are reused only under the same ones. */
  definitionsKey: string;
}

const NO_DEFINITIONS: PreviewPlan["definitions"] = undefined;

export function planPreview(text: string): PreviewPlan {
  if (text === "") return { blocks: [], definitions: NO_DEFINITIONS, definitionsKey: "" };
  const sources = splitPreviewBlocks(text);
  const seen = new Map<string, number>();
  let definitions: LinkDefinitions | undefined;
  const blocks = sources.map((source) => {
    const count = seen.get(source) ?? 0;
    seen.set(source, count + 1);
    if (sources.length > 1 && source.includes("]:")) {
      // The first definition of a label in the text wins, as in a whole-text conversion.
      for (const [label, target] of Object.entries(cachedDefinitions(source))) {
        definitions ??= Object.create(null) as LinkDefinitions;
        if (!(label in definitions)) definitions[label] = target;
      }
    }
    return { key: `${count}:${source}`, source };
  });
  return { blocks, definitions, definitionsKey: definitions ? definitionsName(JSON.stringify(definitions)) : "" };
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

/** A block's sanitised HTML under the text's definitions; converted once, then reused. */
export function blockHtml(source: string, plan: Pick<PreviewPlan, "definitions" | "definitionsKey">): string {
  const key = plan.definitionsKey + "\u0000" + source;
  let html = htmlCache.get(key);
  if (html === undefined) {
    html = previewHtml(source, plan.definitions);
    htmlCache.set(key, html);
  }
  return html;
}
