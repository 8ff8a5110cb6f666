// @vitest-environment node
// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { FileEntry } from "../generated/bridge";
import { folderContentMatcher, type ListView, type Listings } from "./entries";
import { ROW_PITCH, stuckRows, treeRows, type TreeRow } from "./treeRows";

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

const drawn = (rows: readonly TreeRow[]) =>
  rows.map((r) => `${"  ".repeat(r.depth)}${r.entry.name}${r.entry.is_dir ? (r.expanded ? " -" : " +") : ""} [${r.parent} ${r.end}]`);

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
