// @vitest-environment node
// @vitest-environment node
import { describe, expect, it } from "vitest";
import { countLabel, findHits, highlightSegments, replaceHits, replaceOne, steppedIndex } from "./findReplace";

const found = (text: string, term: string) => findHits(text, term).map((h) => text.slice(h.start, h.end));
const offsets = (text: string, term: string) => findHits(text, term).map((h) => [h.start, h.end]);

describe("finding", () => {
  it.each([
    ["upper and lower case letters find each other", "Ab ab AB aB", "aB", ["Ab", "ab", "AB", "aB"]],
    ["two equal letters in a run of four: two hits", "aaaa", "aa", ["aa", "aa"]],
    ["an empty term has no hits", "text", "", []],
    ["Japanese", "今日は晴れ。明日も晴れ。", "晴れ", ["晴れ", "晴れ"]],
    ["full-width letters fold too", "ＡＢＣ ａｂｃ", "ａｂｃ", ["ＡＢＣ", "ａｂｃ"]],
    ["a dotted capital I is found as itself", "İstanbul istanbul", "İstanbul", ["İstanbul"]],
    ["a term that lower-cases to two units", "xİy", "İ", ["İ"]],
    ["a hit inside a grown letter takes the whole letter", "İi", "i", ["İ", "i"]],
    ["sharp s is not ss", "straße STRASSE", "strasse", ["STRASSE"]],
    ["capital sharp s finds the small one", "STRAẞE straße", "straße", ["STRAẞE", "straße"]],
    ["letters outside the basic plane", "𐐀𐐨 x", "𐐨", ["𐐀", "𐐨"]],
  ])("%s", (_, text, term, hits) => {
    expect(found(text, term)).toEqual(hits);
  });

  it("hits are offsets into the text itself, also after a letter that grows when lower-cased", () => {
    // "İ" is one code unit, its lower-case form two: later offsets must not drift.
    expect(offsets("İİ abc İ abc", "abc")).toEqual([
      [3, 6],
      [9, 12],
    ]);
    const long = "İ".repeat(700) + " needle " + "x".repeat(700) + " Needle";
    const hits = findHits(long, "needle");
    expect(hits.map((h) => long.slice(h.start, h.end))).toEqual(["needle", "Needle"]);
    expect(hits[0]!.start).toBe(701);
  });

  it("lower-casing never shortens a character, so equal lengths mean unchanged offsets", () => {
    for (let cp = 0; cp <= 0x10ffff; cp++) {
      if (cp >= 0xd800 && cp <= 0xdfff) continue;
      const ch = String.fromCodePoint(cp);
      if (ch.toLowerCase().length < ch.length) throw new Error(`U+${cp.toString(16)} shrinks`);
    }
  });
});

describe("replacing", () => {
  // Every character outside the replaced hits must come out unchanged, byte for byte.
  it.each([
    [
      "a Japanese line and a dotted capital I",
      "# 見出し\nİstanbul は大都市。istanbul も。\n最後の行",
      "istanbul",
      "X",
      "# 見出し\nİstanbul は大都市。X も。\n最後の行",
    ],
    [
      "the dotted form itself",
      "İstanbul は大都市。İSTANBUL も。",
      "İstanbul",
      "イスタンブール",
      "イスタンブール は大都市。イスタンブール も。",
    ],
    ["after grown letters", "İİİ straße STRASSE Straße", "straße", "road", "İİİ road STRASSE road"],
    ["an empty replacement deletes", "a-b-c", "-", "", "abc"],
  ])("%s", (_, text, term, replacement, expected) => {
    expect(replaceHits(text, findHits(text, term), replacement)).toBe(expected);
  });

  it.each([
    // After replacing the last of three hits, the current index is 1, now the last hit.
    ["the last of three", 2, 1, "a a b"],
    ["the first of three: the next one moves up", 0, 0, "b a a"],
    ["the middle of three", 1, 1, "a b a"],
    ["an index past the end is clamped to the last hit", 7, 1, "a a b"],
  ])("replacing %s", (_, index, next, text) => {
    const source = "a a a";
    expect(replaceOne(source, findHits(source, "a"), index, "b")).toEqual({ text, index: next });
  });

  it("one hit left: the index stays 0; no hits: nothing to replace", () => {
    expect(replaceOne("xa", findHits("xa", "a"), 0, "")).toEqual({ text: "x", index: 0 });
    expect(replaceOne("x", [], 0, "y")).toBeNull();
  });
});

describe("stepping and the count", () => {
  it.each([
    ["search goes to the first hit", 2, 0, 3, 0],
    ["next", 0, 1, 3, 1],
    ["next wraps to the first", 2, 1, 3, 0],
    ["previous wraps to the last", 0, -1, 3, 2],
    ["Shift+Enter searches back from the current hit", 1, -1, 3, 0],
    ["an old index larger than the new hit list", 5, 1, 2, 0],
    ["no hits", 3, 1, 0, 0],
  ])("%s", (_, current, step, count, expected) => {
    expect(steppedIndex(current, step, count)).toBe(expected);
  });

  it.each([
    ["typed but not searched", "new", "old", 0, 4, "未検索"],
    ["spaces around a searched term", "  old ", "old", 1, 4, "2/4"],
    ["nothing searched", "", "", 0, 0, "0/0"],
    ["no hits", "zz", "zz", 0, 0, "0/0"],
    ["the first hit", "a", "a", 0, 3, "1/3"],
  ])("%s", (_, input, active, index, count, label) => {
    expect(countLabel(input, active, index, count)).toBe(label);
  });
});

describe("highlighting", () => {
  it.each([
    [
      "Plan and plan",
      "plan",
      [
        ["Plan", true],
        [" and ", false],
        ["plan", true],
      ],
    ],
    [
      "<b>x</b>",
      "x",
      [
        ["<b>", false],
        ["x", true],
        ["</b>", false],
      ],
    ],
    ["no hit", "q", [["no hit", false]]],
    ["", "q", [["", false]]],
    [
      "İzmir",
      "i",
      [
        ["İ", true],
        ["zm", false],
        ["i", true],
        ["r", false],
      ],
    ],
  ])("%j marked for %j", (text, term, segments) => {
    expect(highlightSegments(text, term).map((s) => [s.text, s.hit])).toEqual(segments);
  });
});
