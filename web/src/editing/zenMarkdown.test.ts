import { describe, expect, it } from "vitest";
import { blockShortcut, zenMarkdown, zenSheetHtml } from "./zenMarkdown";

const roundTrip = (markdown: string) => zenMarkdown(zenSheetHtml(markdown));

describe("the zen sheet and back", () => {
  it.each([
    ["a table, its alignment and an escaped bar", "| a | b |\n| :-- | --: |\n| x\\|y | 2 |"],
    ["strikethrough", "~~gone~~ and kept"],
    ["headings", "# One\n\n## Two\n\n### Three"],
    ["a fenced code block", "```js\nlet x = 1;\n```"],
    ["strong text and a link", "**strong** [link](https://example.com/)"],
  ])("keeps %s byte for byte", (_name, markdown) => {
    expect(roundTrip(markdown)).toBe(markdown);
  });

  it.each([
    ["task boxes with the list spacing of the converter", "- [x] done\n- [ ] todo", "-   [x] done\n-   [ ] todo"],
    ["a single tilde as a double one", "~one~", "~~one~~"],
    ["bullets written with * as -", "* a\n* b", "-   a\n-   b"],
    ["a numbered list", "1. a\n2. b", "1.  a\n2.  b"],
    ["a horizontal rule as ---", "a\n\n***\n\nb", "a\n\n---\n\nb"],
    ["emphasis with underscores", "*em*", "_em_"],
    ["a single line break as a hard break", "a\nb", "a  \nb"],
    ["a quotation of two lines with > before each", "> one\n> two", "> one  \n> two"],
    ["text that reads as syntax escaped", "1\\. not a list and a \\*star\\*", "1\\. not a list and a \\*star\\*"],
  ])("turns %s", (_name, markdown, expected) => {
    expect(roundTrip(markdown)).toBe(expected);
  });

  it("drops the underline mark and keeps the word", () => {
    expect(zenMarkdown("<p>an <u>underlined</u> word</p>")).toBe("an underlined word");
  });

  it("writes an empty line of a quotation as its prefix alone", () => {
    expect(zenMarkdown("<blockquote><p>one</p><p>two</p></blockquote>")).toBe("> one\n> \n> two");
  });

  it("keeps a table cell on one line, its line break as <br>, which comes back as a break", () => {
    const html = "<table><thead><tr><th>h</th></tr></thead><tbody><tr><td>a<br>b</td></tr></tbody></table>";
    expect(zenMarkdown(html)).toBe("| h |\n| --- |\n| a<br>b |");
    expect(roundTrip("| h |\n| --- |\n| a<br>b |")).toBe("| h |\n| --- |\n| a<br>b |");
  });

  it("fills the sheet without the preview's table wrapper and without scripts", () => {
    const html = zenSheetHtml("| a |\n| - |\n| 1 |\n\n<img src=x onerror=alert(1)><script>alert(2)</script>");
    expect(html).not.toContain("table-wrapper");
    expect(html).toContain("<table>");
    expect(html).not.toMatch(/onerror|<script/);
  });
});

describe("block shortcuts on Space", () => {
  it.each([
    ["#", { remove: 1, command: "formatBlock", value: "H1" }],
    ["##", { remove: 2, command: "formatBlock", value: "H2" }],
    ["###", { remove: 3, command: "formatBlock", value: "H3" }],
    ["-", { remove: 1, command: "insertUnorderedList" }],
    ["1.", { remove: 2, command: "insertOrderedList" }],
    [">", { remove: 1, command: "formatBlock", value: "blockquote" }],
    ["####", null],
    ["text 1.", null],
    [" #", null],
    ["constructor", null],
  ])("%j before the caret", (text, expected) => {
    expect(blockShortcut(text)).toEqual(expected);
  });
});
