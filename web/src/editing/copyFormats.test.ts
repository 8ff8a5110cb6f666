// @vitest-environment node
// @vitest-environment node
import { describe, expect, it } from "vitest";
import { convertForCopy, toPlainText, toPostText } from "./copyFormats";

describe("plain text", () => {
  it.each([
    ["heading markers", "# Title\n### Sub", "Title\nSub"],
    ["a quotation marker", "> quoted\n>tight", "quoted\ntight"],
    ["list markers with their indent", "- a\n  * b\n+ c\n1. one\n  10. ten", "a\nb\nc\none\nten"],
    ["a link keeps its text", "see [the docs](https://x.test/a) now", "see the docs now"],
    ["an image keeps its alternative text, or disappears", "![diagram](a.png) and ![](b.png).", "diagram and ."],
    ["emphasis, strikethrough and inline code marks", "**bold** _it_ ~~gone~~ `code`", "bold it gone code"],
    ["a number sign after a letter goes too", "C# and issue#4", "C and issue4"],
    ["a greater-than sign in a sentence leaves its two spaces", "a > b", "a  b"],
    // The closing fence's line stays, empty.
    ["a fenced block keeps its lines without fences or tag", "```ts\nconst a = 1;\n```\nafter", "const a = 1;\n\nafter"],
    ["two fenced blocks", "```\nx\n```\n\n```py\ny\n```", "x\n\ny"],
    ["five line breaks become two", "a\n\n\n\n\nb", "a\n\nb"],
    ["a marker pattern takes blank lines before a marker", "a\n\n- b", "a\nb"],
    ["surrounding space is trimmed", "\n\n  text  \n\n", "text"],
    ["Japanese text stays", "## 概要\n- 日本語の*強調*", "概要\n日本語の強調"],
  ])("%s", (_, markdown, plain) => {
    expect(toPlainText(markdown)).toBe(plain);
  });
});

describe("post text", () => {
  it.each([
    [
      "headings, items and a quotation, one per line",
      "# Big\n## Mid\n### Small\n- bullet\n3. third\n> said",
      "【Big】\n■ Mid\n・Small\n・bullet\n3. third\n「said」",
    ],
    ["levels 4 to 6 are bullets too", "#### four\n###### six", "・four\n・six"],
    ["a code block", "intro\n```js\nconst a = 1;\n  indented\n```\nafter", "intro\n【コード】\n  const a = 1;\n    indented\n\nafter"],
    ["marks inside lines become plain", "## **Bold** [link](u)\n- `code` item", "■ Bold link\n・code item"],
    ["blank lines between paragraphs stay single", "one\n\ntwo\n\n\nthree", "one\n\ntwo\n\nthree"],
    ["Windows line breaks", "# A\r\n- b\r\n", "【A】\n・b"],
    ["indented items lose their indent", "  - deep\n    2. deeper", "・deep\n2. deeper"],
    ["a parenthesis number is an ordinary line", "1) first", "1) first"],
    ["an unclosed fence makes the rest code", "```\n# not a heading\n- nor an item", "【コード】\n  # not a heading\n  - nor an item"],
    ["Japanese", "# 今日のメモ\n> 名言です\n- **大事**な点", "【今日のメモ】\n「名言です」\n・大事な点"],
  ])("%s", (_, markdown, post) => {
    expect(toPostText(markdown)).toBe(post);
  });
});

it("each copy format converts as named", () => {
  const text = "# T\n- *a*";
  expect([convertForCopy(text, "markdown"), convertForCopy(text, "plain"), convertForCopy(text, "readable")]).toEqual([
    text,
    "T\na",
    "【T】\n・a",
  ]);
});
