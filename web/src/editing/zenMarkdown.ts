// Zen mode's two conversions: the document's Markdown into the sheet's HTML, and the edited sheet
// back into Markdown.

import TurndownService from "turndown";
import { tables } from "turndown-plugin-gfm";
import { markdownToHtml, sanitizeHtml } from "./markdown";

/** The sheet's content for a Markdown text: converted as the preview is, but with tables unwrapped. */
export function zenSheetHtml(text: string): string {
  return sanitizeHtml(markdownToHtml(text));
}

/** "> " before every line of a quotation's converted content. */
function quoted(content: string): string {
  const lines = content.trim().split("\n");
  return "\n" + lines.map((line) => "> " + line).join("\n") + "\n\n";
}

/**
 * A table cell on one line: its line breaks become "<br>" (which the converter reads back as one)
 * and its own "|" is escaped so that it does not end the cell.
 */
function tableCell(content: string, node: TurndownService.Node): string {
  const cells = node.parentNode ? Array.prototype.indexOf.call(node.parentNode.childNodes, node) : 0;
  const text = content
    .trim()
    .replace(/ *\n+ */g, "<br>")
    .replace(/\|/g, "\\|");
  return (cells === 0 ? "| " : " ") + text + " |";
}

/** A task box as "[x]" or "[ ]", followed by one space unless its text already starts with one. */
function taskBox(_content: string, node: TurndownService.Node): string {
  const box = (node as HTMLInputElement).checked ? "[x]" : "[ ]";
  const next = node.nextSibling;
  return next?.nodeType === Node.TEXT_NODE && /^\s/.test(next.textContent ?? "") ? box : box + " ";
}

function makeConverter(): TurndownService {
  const service = new TurndownService({
    headingStyle: "atx",
    hr: "---",
    bulletListMarker: "-",
    codeBlockStyle: "fenced",
  });
  // Tables and task boxes keep their structure; rules added later win over earlier ones.
  service.use(tables);
  service.addRule("taskBox", {
    filter: (node) => node.nodeName === "INPUT" && (node as HTMLInputElement).type === "checkbox" && node.parentNode?.nodeName === "LI",
    replacement: taskBox,
  });
  service.addRule("tableCellOnOneLine", { filter: ["th", "td"], replacement: tableCell });
  service.addRule("strikethrough", {
    filter: (node) => ["DEL", "S", "STRIKE"].includes(node.nodeName),
    replacement: (content) => "~~" + content + "~~",
  });
  service.addRule("blockquote", { filter: "blockquote", replacement: quoted });
  return service;
}

let converter: TurndownService | null = null;

/** The sheet's content as Markdown. */
export function zenMarkdown(sheet: HTMLElement | string): string {
  converter ??= makeConverter();
  return converter.turndown(sheet);
}

export interface BlockShortcut {
  /** Characters before the caret that the shortcut removes. */
  remove: number;
  command: string;
  value?: string;
}

const BLOCK_SHORTCUTS: Readonly<Record<string, BlockShortcut>> = {
  "#": { remove: 1, command: "formatBlock", value: "H1" },
  "##": { remove: 2, command: "formatBlock", value: "H2" },
  "###": { remove: 3, command: "formatBlock", value: "H3" },
  "-": { remove: 1, command: "insertUnorderedList" },
  "1.": { remove: 2, command: "insertOrderedList" },
  ">": { remove: 1, command: "formatBlock", value: "blockquote" },
};

/** The block a Space turns the caret's block into, from the text before the caret in its node. */
export function blockShortcut(textBeforeCaret: string): BlockShortcut | null {
  return Object.hasOwn(BLOCK_SHORTCUTS, textBeforeCaret) ? BLOCK_SHORTCUTS[textBeforeCaret]! : null;
}
