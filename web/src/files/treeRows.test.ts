// @vitest-environment node
// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { FileEntry } from "../generated/bridge";
import { folderContentMatcher, type ListView, type Listings } from "./entries";
import { ROW_PITCH, stuckRows, treeRows, type TreeRows } from "./treeRows";

const entry = (path: string): FileEntry => {
  const isDir = path.endsWith("/");
  const clean = isDir ? path.slice(0, -1) : path;
  return { name: clean.slice(clean.lastIndexOf("/") + 1), path: clean, is_dir: isDir, modified: 0, size: 0 };
};
const VIEW: ListView = { typeFilter: "all", sortKey: "name", sortDirection: "asc", term: null };

// /r: a/ (b/ (c.md, d.md), e.md), f.md
const LISTINGS: Listings = new Map([
  ["/r", [entry("/r/f.md"), entry("/r/a/")]],
  ["/r/a", [entry("/r/a/e.md"), entry("/r/a/b/")]],
  ["/r/a/b", [entry("/r/a/b/d.md"), entry("/r/a/b/c.md")]],
]);

const drawn = (rows: TreeRows) =>
  Array.from({ length: rows.length }, (_, i) => rows.at(i)).map(
    (r) => `${"  ".repeat(r.depth)}${r.entry.name}${r.entry.is_dir ? (r.expanded ? " -" : " +") : ""} [${r.parent} ${r.end}]`,
  );

describe("treeRows", () => {
  it("puts an open folder's rows right after it, with the index of its end and of each row's folder", () => {
    const all = treeRows(LISTINGS, "/r", VIEW, { "/r/a": true, "/r/a/b": true }, () => false);
    expect(drawn(all)).toEqual(["a - [-1 5]", "  b - [0 4]", "    c.md [1 3]", "    d.md [1 4]", "  e.md [0 5]", "f.md [-1 6]"]);
    // A closed folder hides its loaded contents; a folder whose listing is not loaded draws nothing inside.
    expect(drawn(treeRows(LISTINGS, "/r", VIEW, { "/r/a": true }, () => false))).toEqual([
      "a - [-1 3]",
      "  b + [0 2]",
      "  e.md [0 3]",
      "f.md [-1 4]",
    ]);
    expect(drawn(treeRows(new Map([["/r", [entry("/r/x/")]]]), "/r", VIEW, { "/r/x": true }, () => false))).toEqual(["x - [-1 1]"]);
  });

  it("opens the folders on the way to a search match, closed or not", () => {
    const view = { ...VIEW, term: "c.md" };
    expect(drawn(treeRows(LISTINGS, "/r", view, {}, folderContentMatcher(LISTINGS, "c.md")))).toEqual([
      "a - [-1 3]",
      "  b - [0 3]",
      "    c.md [1 3]",
    ]);
  });
});

describe("treeRows between and inside open folders", () => {
  // /r: a/ (x/ (x1.md), y/ (y1.md, y2.md), a1.md), b/ (b1.md), c/ (not loaded), d/ (d1.md), r1.md, r2.md
  const listings: Listings = new Map([
    ["/r", [entry("/r/r2.md"), entry("/r/d/"), entry("/r/r1.md"), entry("/r/c/"), entry("/r/b/"), entry("/r/a/")]],
    ["/r/a", [entry("/r/a/a1.md"), entry("/r/a/y/"), entry("/r/a/x/")]],
    ["/r/a/x", [entry("/r/a/x/x1.md")]],
    ["/r/a/y", [entry("/r/a/y/y2.md"), entry("/r/a/y/y1.md")]],
    ["/r/b", [entry("/r/b/b1.md")]],
    ["/r/d", [entry("/r/d/d1.md")]],
  ]);
  it.each<[string, Record<string, boolean>, string[]]>([
    ["nothing open", {}, ["a + [-1 1]", "b + [-1 2]", "c + [-1 3]", "d + [-1 4]", "r1.md [-1 5]", "r2.md [-1 6]"]],
    [
      "the first and the last folder open, one closed and one unloaded between",
      { "/r/a": true, "/r/c": true, "/r/d": true },
      [
        "a - [-1 4]",
        "  x + [0 2]",
        "  y + [0 3]",
        "  a1.md [0 4]",
        "b + [-1 5]",
        "c - [-1 6]",
        "d - [-1 8]",
        "  d1.md [6 8]",
        "r1.md [-1 9]",
        "r2.md [-1 10]",
      ],
    ],
    [
      "open folders side by side, one inside another",
      { "/r/a": true, "/r/a/x": true, "/r/a/y": true, "/r/b": true },
      [
        "a - [-1 7]",
        "  x - [0 3]",
        "    x1.md [1 3]",
        "  y - [0 6]",
        "    y1.md [3 5]",
        "    y2.md [3 6]",
        "  a1.md [0 7]",
        "b - [-1 9]",
        "  b1.md [7 9]",
        "c + [-1 10]",
        "d + [-1 11]",
        "r1.md [-1 12]",
        "r2.md [-1 13]",
      ],
    ],
    [
      "an open folder inside a closed one draws nothing",
      { "/r/a/x": true },
      ["a + [-1 1]", "b + [-1 2]", "c + [-1 3]", "d + [-1 4]", "r1.md [-1 5]", "r2.md [-1 6]"],
    ],
  ])("%s", (_, open, expected) => {
    const rows = treeRows(listings, "/r", VIEW, open, () => false);
    expect(drawn(rows)).toEqual(expected);
    // Rows asked for in any order are the same rows.
    const backwards = Array.from({ length: rows.length }, (_, i) => rows.at(rows.length - 1 - i)).reverse();
    expect(backwards).toEqual(Array.from({ length: rows.length }, (_, i) => rows.at(i)));
  });

  it("a listing that holds its own folder draws that row open without going round", () => {
    const looped: Listings = new Map([["/r", [entry("/r/"), entry("/r/z.md")]]]);
    expect(drawn(treeRows(looped, "/r", VIEW, { "/r": true }, () => false))).toEqual(["r - [-1 1]", "z.md [-1 2]"]);
  });
});

describe("stuckRows", () => {
  const rows = treeRows(LISTINGS, "/r", VIEW, { "/r/a": true, "/r/a/b": true }, () => false);
  const P = ROW_PITCH;
  it.each<[string, number, [number, number][]]>([
    ["at the top nothing is held", 0, []],
    ["above the tree (the work board in view) nothing is held", -40, []],
    // b's own place is 16 px down, above where depth 1 is held: it is held there, under a.
    [
      "a folder scrolled half away stays at the top",
      P / 2,
      [
        [0, 0],
        [1, P],
      ],
    ],
    [
      "one level per depth, stacked",
      P + 4,
      [
        [0, 0],
        [1, P],
      ],
    ],
    // b's contents end at row 4: b is pushed up by its last row passing under it.
    [
      "a folder is pushed away by the end of its contents",
      2 * P + 8,
      [
        [0, 0],
        [1, P - 8],
      ],
    ],
    ["past its contents a folder is not held", 4 * P, [[0, 0]]],
    ["past the last folder's contents nothing is held", 5 * P, []],
  ])("%s", (_name, scrollTop, expected) => {
    expect(stuckRows(rows, scrollTop).map(({ index, top }) => [index, top])).toEqual(expected);
  });
});
