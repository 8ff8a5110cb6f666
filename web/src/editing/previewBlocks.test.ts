import { describe, expect, it } from "vitest";
import { previewHtml } from "./markdown";
import { blockHtml, planPreview, splitPreviewBlocks } from "./previewBlocks";

/** The preview as the page draws it: every block's HTML, in order. */
const byBlocks = (text: string) => {
  const plan = planPreview(text);
  return plan.blocks.map((block) => blockHtml(block.source, plan)).join("");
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
    const after = planPreview("same\n\nsame\n\nother!");
    expect(before.blocks.map((b) => b.key)).toEqual(["0:same\n\n", "1:same\n\n", "0:other"]);
    expect(after.blocks.map((b) => b.key)).toEqual(["0:same\n\n", "1:same\n\n", "0:other!"]);
    expect(planPreview("").blocks).toEqual([]);
  });

  it("drops a script in any block", () => {
    const text = "safe\n\n<script>alert(1)</script>\n\n[x](javascript:alert(1))";
    expect(byBlocks(text)).not.toMatch(/script|javascript/);
  });
});
