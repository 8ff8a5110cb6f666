// Enter in the plain editor continues a Markdown list item, or ends the list on an empty item.

const BULLET = /^(\s*)([-*+])(\s+(?:\[[ xX]\]\s+)?)(.*)$/;
const NUMBERED = /^(\s*)(\d+)([.)])(\s+)(.*)$/;

/** What Enter does on a list line: end the list (the marker goes), or break the line and insert a marker. */
export type ListEnter = { end: true } | { end: false; insert: string };

/**
 * What Enter does after `before`, the caret's line from its start up to the caret: null for a plain
 * line break (the key's own action).
 */
export function listEnter(before: string): ListEnter | null {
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
  // An empty item ends the list: its marker goes, the text after the caret stays on the line.
  return item.trim() === "" ? { end: true } : { end: false, insert: "\n" + marker };
}
