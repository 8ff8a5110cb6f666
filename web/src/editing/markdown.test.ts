import { describe, expect, it } from "vitest";
import { markdown, markdownToHtml, openerTarget, previewHtml, previewTitle } from "./markdown";
import { zenSheetHtml } from "./zenMarkdown";

describe("preview pipeline", () => {
  it.each([
    ["a script element", "before\n\n<script>alert(1)</script>\n\nafter", ["<p>before</p>", "<p>after</p>"], ["<script", "alert"]],
    ["an event attribute", '<img src="x.png" onerror="alert(1)">', ['<img src="x.png">'], ["onerror"]],
    ["a javascript: link", "[click](javascript:alert(1))", ["<a>click</a>"], ["javascript"]],
    ["a raw javascript: link", '<a href="javascript:alert(1)">x</a>', ["<a>x</a>"], ["javascript"]],
    ["an inline frame", '<iframe src="https://x.test"></iframe>', [], ["iframe"]],
  ])("drops %s", (_, text, kept, dropped) => {
    const html = previewHtml(text);
    for (const piece of kept) expect(html).toContain(piece);
    for (const piece of dropped) expect(html).not.toContain(piece);
  });

  it("wraps each table in a scrolling container", () => {
    const html = previewHtml("| a | b |\n|---|---|\n| 1 | 2 |\n\ntext\n\n| c |\n|---|\n| 3 |");
    expect(html.match(/<div class="table-wrapper"><table>/g)).toHaveLength(2);
    expect(html.match(/<\/table><\/div>/g)).toHaveLength(2);
    expect(html).toContain("<td>1</td>");
  });

  it.each([
    ["single line breaks", "one\ntwo", "<p>one<br>two</p>"],
    ["task lists", "- [x] done", '<li><input checked="" disabled="" type="checkbox"> done</li>'],
    ["strikethrough", "~~gone~~", "<del>gone</del>"],
    ["Japanese text", "# 見出し\n本文です。", "<h1>見出し</h1>"],
    ["safe links", "[site](https://x.test/a)", '<a href="https://x.test/a">site</a>'],
  ])("renders %s", (_, text, expected) => {
    expect(previewHtml(text)).toContain(expected);
  });

  it("an empty text gives nothing; the page's converter is used as configured", () => {
    expect(previewHtml("")).toBe("");
    const text = "a\nb\n\n| x |\n|---|\n| 1 |\n\n- [ ] t\n\n[r][1]\n\n[1]: https://x.test";
    expect(markdownToHtml(text)).toBe(markdown.parse(text));
  });
});

describe("links only on a and area", () => {
  // WebKit follows a MathML or SVG element's link on a click: it would move the page away.
  it.each([
    ["a formula", '<math href="other.md"><mi>x</mi></math>', "<math><mi>x</mi></math>"],
    ["a formula's part", '<math><mrow href="https://x.test"><mi>x</mi></mrow></math>', "<math><mrow><mi>x</mi></mrow></math>"],
    ["an xlink on a formula", '<math><mi xlink:href="other.md">x</mi></math>', "<math><mi>x</mi></math>"],
    ["an SVG shape", '<svg><circle href="other.md" r="1"></circle></svg>', '<svg><circle r="1"></circle></svg>'],
    ["a paragraph", '<p href="other.md">x</p>', "<p>x</p>"],
    ["a span's xlink", '<span xlink:href="other.md">x</span>', "<span>x</span>"],
  ])("drops the link of %s", (_, html, clean) => {
    for (const shown of [previewHtml(html), zenSheetHtml(html)]) {
      expect(shown).toContain(clean);
      expect(shown).not.toContain("href");
    }
  });

  it.each([
    ["a link", "[site](https://x.test/a)", '<a href="https://x.test/a">site</a>'],
    ["a raw link", '<a href="other.md">x</a>', '<a href="other.md">x</a>'],
    ["an image map's area", '<map name="m"><area href="https://x.test" alt="x"></map>', '<area href="https://x.test" alt="x">'],
  ])("keeps the link of %s", (_, text, kept) => {
    expect(previewHtml(text)).toContain(kept);
    expect(zenSheetHtml(text)).toContain(kept);
  });
});

describe("preview title", () => {
  it.each([
    ["notes.md", "notes"],
    ["notes.markdown", "notes"],
    ["notes.txt", "notes"],
    ["notes.md.txt", "notes.md"],
    ["NOTES.MD", "NOTES.MD"],
    ["notes", "notes"],
    ["日本語.md", "日本語"],
  ])("%j shows %j", (name, title) => {
    expect(previewTitle(name)).toBe(title);
  });
});

describe("links", () => {
  it.each([
    ["https://x.test/a?b=1", "https://x.test/a?b=1"],
    ["  http://x.test  ", "http://x.test"],
    ["mailto:ann@x.test", "mailto:ann@x.test"],
    ["tel:+81-3-0000-0000", "tel:+81-3-0000-0000"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["velmora://app/index.html", null],
    ["other.md", null],
    ["#section", null],
    ["", null],
    [null, null],
  ])("%j goes to the opener as %j", (href, target) => {
    expect(openerTarget(href)).toBe(target);
  });
});
