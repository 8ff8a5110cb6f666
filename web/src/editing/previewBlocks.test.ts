import { describe, expect, it } from "vitest";
import { previewHtml } from "./markdown";
import { blocksHtml, planPreview, splitPreviewBlocks, type PreviewPlan } from "./previewBlocks";

const splice = (text: string, at: number, remove: number, insert: string) =>
  text.slice(0, Math.floor(at)) + insert + text.slice(Math.floor(at) + remove);

/** The preview as the page draws it: every block's HTML, in order. */
const byBlocks = (text: string, previous?: PreviewPlan) => {
  const plan = planPreview(text, previous);
  return blocksHtml(
    plan.blocks.map((block) => block.source),
    plan,
  ).join("");
};

// Pieces that interact across blank lines when put together in any order.
const PIECES = [
  "# Heading\n",
  "Setext\n===\n",
  "para one\nline two\n",
  "- a\n- b\n",
  "- loose\n\n- list\n",
  "1. one\n2. two\n",
  "3) three\n",
  "* * *\n",
  "---\n",
  "- item\n\n  continued in the item\n",
  "    indented code\n\n    still code\n",
  "```\nfenced\n\nwith a blank\n```\n",
  "~~~~\ntilde\n\n```\nnot closed by backticks\n~~~~\n",
  "> quote\n>\n> more\n",
  "| a | b |\n|---|---|\n| 1 | 2 |\n",
  "see [ref] and [other][r2]\n",
  "[ref]: https://x.test/ref\n",
  "[r2]: https://x.test/r2 'title'\n",
  "[ref]: https://x.test/later-definition-loses\n",
  "- [x] task\n- [ ] open\n",
  "text with `code` and **bold**\n",
  "日本語の段落です。\n改行あり。\n",
  "\t- tab item\n",
  "  - spaced item\n\n  lazy?\n",
];

/** A deterministic shuffle of pieces joined by one or two blank lines. */
function documentFrom(seed: number, count: number): string {
  let state = seed;
  const next = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state;
  };
  const parts: string[] = [];
  for (let i = 0; i < count; i++) parts.push(PIECES[next() % PIECES.length]!, next() % 3 === 0 ? "\n\n" : "\n");
  return parts.join("");
}

describe("block preview", () => {
  it.each([
    ["separate paragraphs", "one\n\ntwo\n\nthree", ["one\n\n", "two\n\n", "three"]],
    ["a loose list stays together", "- a\n\n- b\n\nafter", ["- a\n\n- b\n\n", "after"]],
    ["a fence with blank lines stays together", "```\na\n\nb\n```\n\nafter", ["```\na\n\nb\n```\n\n", "after"]],
    ["an unclosed fence runs to the end", "x\n\n```\na\n\nb", ["x\n\n", "```\na\n\nb"]],
    ["indented lines continue a block", "- a\n\n  more\n\nnext", ["- a\n\n  more\n\n", "next"]],
    ["raw HTML keeps the text whole", "<details>\n\ninside\n\n</details>", ["<details>\n\ninside\n\n</details>"]],
    // The item's fence ends with the item at "b"; the next fence line opens a new block of code.
    ["an indented fence keeps the text whole", "- a\n  ```\n\nb\n\n```\nx\n\ny\n```", ["- a\n  ```\n\nb\n\n```\nx\n\ny\n```"]],
    ["Windows line breaks", "a\r\n\r\nb", ["a\n\n", "b"]],
  ])("cuts %s", (_, text, blocks) => {
    expect(splitPreviewBlocks(text)).toEqual(blocks);
  });

  it.each(PIECES.map((piece, i) => [i, piece]))("piece %i alone converts as the whole text does", (_, piece) => {
    const text = `intro\n\n${piece}\nafter\n\n${piece}`;
    expect(byBlocks(text)).toBe(previewHtml(text));
  });

  it.each([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12])("mixed document %i converts as the whole text does", (seed) => {
    const text = documentFrom(seed, 40);
    expect(splitPreviewBlocks(text).join("")).toBe(text);
    expect(splitPreviewBlocks(text).length).toBeGreaterThan(5);
    expect(byBlocks(text)).toBe(previewHtml(text));
  });

  it.each([1, 2, 3, 4, 5, 6])("blocks converted together give what each gives alone (document %i)", (seed) => {
    // Words no earlier test used, so that no block comes from the cache.
    const text = documentFrom(seed, 40).replace(/[A-Za-z]+/g, (word) => `${word}q${seed}z`);
    expect(byBlocks(text)).toBe(previewHtml(text));
  });

  it("a reference defined in a later block resolves, and the first definition wins", () => {
    const text = "see [ref]\n\nmiddle\n\n[ref]: https://x.test/first\n\n[ref]: https://x.test/second";
    expect(splitPreviewBlocks(text)).toHaveLength(4);
    expect(byBlocks(text)).toContain('<a href="https://x.test/first">ref</a>');
  });

  it("a changed definition converts the blocks that use it again", () => {
    const before = "see [ref]\n\n[ref]: https://x.test/old";
    const after = "see [ref]\n\n[ref]: https://x.test/new";
    expect(byBlocks(before)).toContain("https://x.test/old");
    expect(byBlocks(after)).toContain("https://x.test/new");
    expect(byBlocks(before)).toContain("https://x.test/old");
  });

  it("equal blocks get distinct keys; an edit changes only its block's key", () => {
    const before = planPreview("same\n\nsame\n\nother");
    const after = planPreview("same\n\nsame\n\nother!", before);
    const keys = (plan: typeof before) => plan.blocks.map((b) => b.key);
    expect(new Set(keys(before)).size).toBe(3);
    expect(keys(after).slice(0, 2)).toEqual(keys(before).slice(0, 2));
    expect(keys(after)[2]).not.toBe(keys(before)[2]);
    expect(planPreview("", after).blocks).toEqual([]);
  });

  // Edits that move cuts: blank lines, list markers, fences, raw HTML, indents and definitions, at the
  // start, the middle and the end, inserted and removed.
  const EDITS: [string, (text: string) => string][] = [
    ["a letter", (t) => splice(t, t.length / 2, 0, "x")],
    ["a blank line", (t) => splice(t, t.indexOf("\n", t.length / 3), 0, "\n\nnew paragraph\n")],
    ["a blank line removed", (t) => t.replace("\n\n", "\n")],
    ["a list marker before a block", (t) => splice(t, t.indexOf("\n\n", t.length / 2) + 2, 0, "- ")],
    ["an indent before a block", (t) => splice(t, t.indexOf("\n\n", t.length / 4) + 2, 0, "  ")],
    ["an opened fence", (t) => splice(t, t.indexOf("\n\n", t.length / 2) + 2, 0, "```\n")],
    ["a closing fence removed", (t) => t.replace(/\n```\n(?![\s\S]*\n```\n)/, "\n")],
    ["raw HTML", (t) => splice(t, t.length / 2, 0, "\n<div>\n")],
    ["a definition", (t) => `${t}\n\n[ref]: https://x.test/added\n`],
    ["a definition changed", (t) => t.replace("https://x.test/ref", "https://x.test/changed")],
    ["the start", (t) => `# Title\n\n${t.slice(3)}`],
    ["the end cut", (t) => t.slice(0, t.length - 7)],
    ["everything", () => "other\n\ntext"],
  ];

  it.each(EDITS)("cuts again after %s as it cuts the edited text afresh", (_, edit) => {
    for (const seed of [1, 2, 3, 4, 5, 6]) {
      const text = documentFrom(seed, 40);
      const before = planPreview(text);
      const edited = edit(text);
      const after = planPreview(edited, before);
      const fresh = planPreview(edited);
      expect(after.blocks.map((b) => b.source)).toEqual(splitPreviewBlocks(edited));
      expect(after.starts).toEqual(fresh.starts);
      expect(after.definitions).toEqual(fresh.definitions);
      expect(byBlocks(edited, before)).toBe(previewHtml(edited));
      // Blocks before and after the change keep their keys.
      const kept = new Set(before.blocks.map((b) => b.key));
      expect(after.blocks.filter((b) => kept.has(b.key)).length).toBeGreaterThanOrEqual(
        Math.min(before.blocks.length, after.blocks.length) - 4,
      );
    }
  });

  it("drops a script in any block", () => {
    const text = "safe\n\n<script>alert(1)</script>\n\n[x](javascript:alert(1))";
    expect(byBlocks(text)).not.toMatch(/script|javascript/);
  });
});
