// Enter in the plain editor continues a Markdown list item, or ends the list on an empty item.

const BULLET = /^(\s*)([-*+])(\s+(?:\[[ xX]\]\s+)?)(.*)$/;
const NUMBERED = /^(\s*)(\d+)([.)])(\s+)(.*)$/;

export interface Continued {
  text: string;
  /** Where the caret goes. */
  caret: number;
}

/**
 * What Enter does at the caret (an empty selection) in text: null for a plain line break (the key's
 * own action), otherwise the new text and caret. Only the line's part before the caret is looked at.
 */
export function continueList(text: string, caret: number): Continued | null {
  const lineStart = text.lastIndexOf("\n", caret - 1) + 1;
  const before = text.slice(lineStart, caret);
  const after = text.slice(caret);

  let marker: string;
  let item: string;
  const bullet = BULLET.exec(before);
  if (bullet) {
    const [, indent, sign, spacing, rest] = bullet as unknown as [string, string, string, string, string];
    marker = indent + sign + spacing;
    item = rest;
  } else {
    const numbered = NUMBERED.exec(before);
    if (!numbered) return null;
    const [, indent, number, delimiter, spacing, rest] = numbered as unknown as [string, string, string, string, string, string];
    // As a number: leading zeros are lost (007 continues as 8), and long numbers stay exact.
    marker = indent + String(BigInt(number) + 1n) + delimiter + spacing;
    item = rest;
  }

  if (item.trim() === "") {
    // An empty item ends the list: its marker goes, the text after the caret stays on the line.
    return { text: text.slice(0, lineStart) + after, caret: lineStart };
  }
  const inserted = "\n" + marker;
  return { text: text.slice(0, caret) + inserted + after, caret: caret + inserted.length };
}
