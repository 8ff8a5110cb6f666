// The document's text in the forms the copy buttons write: plain text without Markdown marks, and
// post text for pasting into social-network posts.

export type CopyFormat = "markdown" | "plain" | "readable";

/** Removes a fenced block's fences (with the language tag after the opening one), keeping its lines. */
function unfence(block: string): string {
  return block.replace(/```[\w-]*\n?/g, "").replace(/```/g, "");
}

/** Markdown to plain text: the marks go, the words stay. */
export function toPlainText(text: string): string {
  return text
    .replace(/```[\s\S]*?```/g, unfence)
    .replace(/^#{1,6}\s+/gm, "")
    .replace(/^>\s?/gm, "")
    .replace(/^\s*[-*+]\s+/gm, "")
    .replace(/^\s*\d+\.\s+/gm, "")
    .replace(/!\[([^\]]*)\]\([^)]+\)/g, "$1")
    .replace(/\[([^\]]+)\]\([^)]+\)/g, "$1")
    .replace(/[*_~`>#]/g, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

const HEADING = /^(#{1,6})\s+(.+)$/;
const NUMBERED = /^(\d+)\.\s+(.+)$/;
const BULLET = /^[-*+]\s+(.+)$/;
const QUOTE = /^>\s?(.+)$/;

/** Markdown to post text: headings and items as marked lines, quotations in 「」, code blocks indented. */
export function toPostText(text: string): string {
  let inCode = false;
  const lines = text.split(/\r?\n/).map((line) => {
    const t = line.trim();
    if (t.startsWith("```")) {
      inCode = !inCode;
      return inCode ? "【コード】" : "";
    }
    if (inCode) return "  " + line;
    if (t === "") return "";
    const heading = HEADING.exec(t);
    if (heading) {
      const body = toPlainText(heading[2]!);
      const level = heading[1]!.length;
      if (level === 1) return `【${body}】`;
      return level === 2 ? `■ ${body}` : `・${body}`;
    }
    const numbered = NUMBERED.exec(t);
    if (numbered) return `${numbered[1]}. ${toPlainText(numbered[2]!)}`;
    const bullet = BULLET.exec(t);
    if (bullet) return `・${toPlainText(bullet[1]!)}`;
    const quote = QUOTE.exec(t);
    if (quote) return `「${toPlainText(quote[1]!)}」`;
    return toPlainText(line);
  });
  return lines
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

/** The clipboard text of the document in a format. */
export function convertForCopy(text: string, format: CopyFormat): string {
  switch (format) {
    case "markdown":
      return text;
    case "plain":
      return toPlainText(text);
    case "readable":
      return toPostText(text);
  }
}
