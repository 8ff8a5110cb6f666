// @vitest-environment node
// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { FileEntry } from "../generated/bridge";
import {
  compactEntries,
  compactTree,
  folderContentMatcher,
  isDrawnExpanded,
  keptListing,
  searchTerm,
  sortFlatEntries,
  sortTreeEntries,
  visibleFlatFiles,
  visibleTreeLevel,
  type EntryList,
  type ListView,
  type Listings,
  type SortDirection,
  type SortKey,
  type TypeFilter,
} from "./entries";

const file = (path: string, modified = 0, size = 0): FileEntry => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  is_dir: false,
  modified,
  size,
});
const dir = (path: string, modified = 0): FileEntry => ({ ...file(path, modified), is_dir: true });
const names = (entries: EntryList) => Array.from({ length: entries.length }, (_, i) => entries.at(i)!.name);

const view = (over: Partial<ListView> = {}): ListView => ({
  typeFilter: "all",
  sortKey: "name",
  sortDirection: "asc",
  term: null,
  ...over,
});

describe("tree order", () => {
  const level = [
    file("/r/file10.md", 30, 300),
    dir("/r/zeta", 10),
    file("/r/File2.md", 10, 0),
    file("/r/file1.md", 20, 200),
    dir("/r/Alpha", 40),
    file("/r/éclair.md", 20, 200),
  ];

  it.each<[SortKey, SortDirection, string[]]>([
    // Numeric-aware, case and accents ignored; folders always first.
    ["name", "asc", ["Alpha", "zeta", "éclair.md", "file1.md", "File2.md", "file10.md"]],
    ["name", "desc", ["zeta", "Alpha", "file10.md", "File2.md", "file1.md", "éclair.md"]],
    // Equal times and sizes keep the listing's order, in both directions.
    ["date", "asc", ["zeta", "Alpha", "File2.md", "file1.md", "éclair.md", "file10.md"]],
    ["date", "desc", ["Alpha", "zeta", "file10.md", "file1.md", "éclair.md", "File2.md"]],
    ["size", "asc", ["zeta", "Alpha", "File2.md", "file1.md", "éclair.md", "file10.md"]],
    ["size", "desc", ["zeta", "Alpha", "file10.md", "file1.md", "éclair.md", "File2.md"]],
  ])("by %s %s", (key, direction, expected) => {
    expect(names(sortTreeEntries(level, key, direction))).toEqual(expected);
  });

  it("the flat list compares lower-cased names without numbers: file10 before file2", () => {
    const files = [file("/r/file2.md"), file("/r/a/file10.md"), file("/r/File1.md")];
    expect(names(sortFlatEntries(files, "name", "asc"))).toEqual(["File1.md", "file10.md", "file2.md"]);
    expect(names(sortTreeEntries(files, "name", "asc"))).toEqual(["File1.md", "file2.md", "file10.md"]);
  });
});

describe("type filters", () => {
  const level = [
    dir("/r/notes.txt.d"),
    file("/r/README.MD"),
    file("/r/a.markdown"),
    file("/r/b.txt"),
    file("/r/c.TXT"),
    file("/r/md"),
    file("/r/d.md.bak"),
  ];

  it.each<[TypeFilter, string[], string[]]>([
    [
      "all",
      ["notes.txt.d", "a.markdown", "b.txt", "c.TXT", "d.md.bak", "md", "README.MD"],
      ["a.markdown", "b.txt", "c.TXT", "d.md.bak", "md", "README.MD"],
    ],
    // The tree lower-cases the extension; the flat list reads the ending as written.
    ["markdown", ["notes.txt.d", "a.markdown", "README.MD"], ["a.markdown"]],
    ["text", ["notes.txt.d", "b.txt", "c.TXT"], ["b.txt"]],
  ])("%s keeps folders in the tree, and in the flat list only its endings", (typeFilter, inTree, inFlat) => {
    expect(names(visibleTreeLevel(level, view({ typeFilter }), () => false))).toEqual(inTree);
    expect(
      names(
        visibleFlatFiles(
          level.filter((e) => !e.is_dir),
          view({ typeFilter }),
        ),
      ),
    ).toEqual(inFlat);
  });
});

describe("search filter", () => {
  it.each([
    ["", null],
    ["   ", null],
    ["/etc", null],
    ["  ~/notes", null],
    ["Plan", "plan"],
    // Lower-cased but not trimmed: the spaces are part of the term.
    [" Plan ", " plan "],
    ["docs/plan", "docs/plan"],
  ])("the text %j filters with %j", (text, term) => {
    expect(searchTerm(text)).toBe(term);
  });

  // /r: docs/ (loaded: api/ (loaded: Plan-B.md), readme.md), misc/ (not loaded), todo.md
  const listings = new Map<string, FileEntry[]>([
    ["/r", [dir("/r/docs"), dir("/r/misc"), file("/r/todo.md")]],
    ["/r/docs", [dir("/r/docs/api"), file("/r/docs/readme.md")]],
    ["/r/docs/api", [file("/r/docs/api/Plan-B.md")]],
  ]);

  it.each([
    // A term found deep below keeps and opens every folder on the way to it.
    ["plan", { "/r": ["docs"], "/r/docs": ["api"], "/r/docs/api": ["Plan-B.md"] }, ["/r/docs", "/r/docs/api"]],
    // Upper-case typing filters as its lower-case form does.
    [searchTerm("PLAN-b")!, { "/r": ["docs"], "/r/docs": ["api"], "/r/docs/api": ["Plan-B.md"] }, ["/r/docs", "/r/docs/api"]],
    // A folder whose own path matches is kept; everything loaded below it matches through its path.
    ["docs", { "/r": ["docs"], "/r/docs": ["api", "readme.md"], "/r/docs/api": ["Plan-B.md"] }, ["/r/docs", "/r/docs/api"]],
    // Nothing loaded below misc/ can match, so it stays closed; the file matches by name.
    ["todo", { "/r": ["todo.md"], "/r/docs": [], "/r/docs/api": [] }, []],
    ["nothing", { "/r": [], "/r/docs": [], "/r/docs/api": [] }, []],
  ])("%j", (term, levels, opened) => {
    const below = folderContentMatcher(listings, term);
    const drawn = Object.fromEntries(
      [...listings].map(([path, entries]) => [path, names(visibleTreeLevel(entries, view({ term }), below))]),
    );
    expect(drawn).toEqual(levels);
    const folders = ["/r/docs", "/r/docs/api", "/r/misc"];
    expect(folders.filter((path) => isDrawnExpanded(path, {}, term, below))).toEqual(opened);
  });

  it("marked folders stay open without a term; the flat list matches names and paths", () => {
    const below = folderContentMatcher(listings, "x");
    expect(isDrawnExpanded("/r/misc", { "/r/misc": true }, null, below)).toBe(true);
    expect(isDrawnExpanded("/r/docs", { "/r/docs": false }, null, below)).toBe(false);
    const files = [file("/r/docs/api/Plan-B.md"), file("/r/todo.md")];
    expect(names(visibleFlatFiles(files, view({ term: "api/" })))).toEqual(["Plan-B.md"]);
  });
});

describe("compactEntries", () => {
  it.each([
    ["/w", "/w/a.md"],
    ["/w/", "/w/a.md"],
    ["/", "/a.md"],
  ])("in %s an entry's path is %s", (folder, path) => {
    const entries = compactEntries({
      current_path: folder,
      current_name: "w",
      names: ["a.md", "b"],
      dirs: [0, 1],
      modified: [5, 6],
      sizes: [7, 0],
      has_parent: true,
      parent_path: null,
    });
    expect(entries).toEqual([
      { name: "a.md", path, is_dir: false, modified: 5, size: 7 },
      { name: "b", path: path.replace("a.md", "b"), is_dir: true, modified: 6, size: 0 },
    ]);
  });
});

describe("compactTree", () => {
  it("is the whole listing's record: the folder as sent, its entries as compactEntries makes them", () => {
    const compact = {
      current_path: "/w/docs",
      current_name: "docs",
      names: ["a.md"],
      dirs: [0],
      modified: [5],
      sizes: [7],
      has_parent: true,
      parent_path: "/w",
    };
    expect(compactTree(compact)).toEqual({
      current_path: "/w/docs",
      current_name: "docs",
      entries: [{ name: "a.md", path: "/w/docs/a.md", is_dir: false, modified: 5, size: 7 }],
      has_parent: true,
      parent_path: "/w",
    });
  });
});

describe("keptListing", () => {
  const a = file("/r/a.md", 1, 10);
  const b = file("/r/b.md", 2, 20);

  it("keeps the drawn list when nothing changed, and each unchanged entry when something did", () => {
    const old = [a, b];
    expect(keptListing(old, [{ ...a }, { ...b }])).toBe(old);
    const grownB = { ...b, size: 21 };
    const changed = keptListing(old, [{ ...a }, grownB, file("/r/c.md")]);
    expect(changed).not.toBe(old);
    expect(changed[0]).toBe(a);
    expect(changed[1]).toBe(grownB);
    // A new order is a change too, with the entries kept.
    const swapped = keptListing(old, [{ ...b }, { ...a }]);
    expect([swapped === old, swapped[0] === b, swapped[1] === a]).toEqual([false, true, true]);
  });

  // Each fresh entry is shown as the old object with its name when unchanged, else as "new".
  const [c, d] = [file("/r/c.md", 3, 30), file("/r/d.md", 4, 40)];
  const old = [a, b, c, d];
  it.each<[string, FileEntry[], string[]]>([
    ["one gone from the middle", [a, c, d], ["a.md", "c.md", "d.md"]],
    ["one added in the middle", [a, file("/r/x.md"), b, c, d], ["a.md", "new", "b.md", "c.md", "d.md"]],
    ["the first changed", [{ ...a, modified: 9 }, b, c, d], ["new", "b.md", "c.md", "d.md"]],
    ["the end gone", [a, b], ["a.md", "b.md"]],
    ["one added at the end", [a, b, c, d, file("/r/e.md")], ["a.md", "b.md", "c.md", "d.md", "new"]],
    ["the last two swapped, one changed", [a, b, d, { ...c, size: 31 }], ["a.md", "b.md", "d.md", "new"]],
  ])("keeps every unchanged entry wherever it moved: %s", (_, fresh, shown) => {
    const kept = keptListing(
      old,
      fresh.map((entry) => ({ ...entry })),
    );
    expect(kept).not.toBe(old);
    expect(kept.map((entry) => (old.includes(entry) ? entry.name : "new"))).toEqual(shown);
  });

  it("takes the new list when there was none, and keeps an empty one", () => {
    const fresh = [a];
    expect(keptListing(undefined, fresh)).toBe(fresh);
    const empty: FileEntry[] = [];
    expect(keptListing(empty, [])).toBe(empty);
    expect(keptListing(empty, fresh)).toBe(fresh);
  });
});

describe("sorting once per listing", () => {
  it("filters the list sorted for an order before, with the same result as sorting the kept entries", () => {
    const entries = [file("/r/b10.md"), file("/r/B2.txt"), dir("/r/a"), file("/r/c.md")];
    for (const term of [null, "b", ".md"]) {
      const shown = visibleFlatFiles(entries, view({ term }));
      const expected = sortFlatEntries(
        entries.filter((e) => term === null || e.path.toLowerCase().includes(term)),
        "name",
        "asc",
      );
      expect(names(shown)).toEqual(names(expected));
    }
    expect(names(visibleTreeLevel(entries, view({ sortDirection: "desc" }), () => false))).toEqual(["a", "c.md", "b10.md", "B2.txt"]);
    expect(names(visibleTreeLevel(entries, view(), () => false))).toEqual(["a", "B2.txt", "b10.md", "c.md"]);
  });
});

describe("filtering key by key", () => {
  // Every step filters the same lists the page keeps; the answer must be what a first pass over a
  // copy (nothing remembered for it) gives.
  const level = [
    dir("/r/notes"),
    dir("/r/nothing"),
    dir("/r/zeta"),
    file("/r/note-001.md"),
    file("/r/note-010.txt"),
    file("/r/NOTE-100.md"),
    file("/r/notebook.md"),
    file("/r/other.md"),
    file("/r/zeta/inner-note.md"),
  ];
  const below = new Map<string, FileEntry[]>([["/r/zeta", [file("/r/zeta/inner-note.md")]]]);
  const treeOf = (entries: readonly FileEntry[], term: string | null, typeFilter: TypeFilter = "all") =>
    visibleTreeLevel(entries, view({ term, typeFilter }), term === null ? () => false : folderContentMatcher(below, term));
  const flatOf = (entries: readonly FileEntry[], term: string | null, typeFilter: TypeFilter = "all") =>
    visibleFlatFiles(entries, view({ term, typeFilter }));

  it.each<[string, (string | null)[]]>([
    ["typed letter by letter", ["n", "no", "not", "note", "note-", "note-0", "note-01", "note-010"]],
    ["taken back key by key", ["note-010", "note-01", "note-0", "note-", "note", "n"]],
    ["taken back and typed again", ["note-0", "note-01", "note-0", "note-00", "note-0", "note-01"]],
    ["replaced by a term the last one does not hold", ["note", "other", "inner", "zeta", "note-1"]],
    ["a term inside the last one, not at its start", ["note-0", "te-0", "e-0", "ote-01"]],
    ["cleared between terms", ["note", null, "note", null, "n"]],
    ["more terms than are remembered", ["n", "no", "not", "note", "note-", "note-0", "note-00", "note-001", "o", "no", "n"]],
  ])("%s", (_, terms) => {
    for (const [label, of] of [
      ["tree", treeOf],
      ["flat", flatOf],
    ] as const) {
      const shown = terms.map((term) => names(of(level, term)));
      const firstPass = terms.map((term) => names(of([...level], term)));
      expect({ [label]: shown }).toEqual({ [label]: firstPass });
    }
  });

  it("follows a type filter changed between keys", () => {
    for (const [term, typeFilter] of [
      ["note", "markdown"],
      ["note-", "text"],
      ["note-0", "all"],
      ["note-0", "markdown"],
    ] as const) {
      expect(names(treeOf(level, term, typeFilter))).toEqual(names(treeOf([...level], term, typeFilter)));
      expect(names(flatOf(level, term, typeFilter))).toEqual(names(flatOf([...level], term, typeFilter)));
    }
  });

  it("a listing that changed between keys is filtered as it is now", () => {
    expect(names(flatOf(level, "note-0"))).toEqual(["note-001.md", "note-010.txt"]);
    const grown = keptListing(level, [...level, file("/r/note-011.md")]);
    expect(names(flatOf(grown, "note-01"))).toEqual(["note-010.txt", "note-011.md"]);
    const shrunk = keptListing(grown, level.slice(1));
    expect(names(flatOf(shrunk, "note-01"))).toEqual(["note-010.txt"]);
  });

  it("a folder is kept for what is loaded below it as of each key", () => {
    const before = new Map([["/r/zeta", [file("/r/zeta/a.md")]]]);
    const tree = (listings: Listings, term: string) => names(visibleTreeLevel(level, view({ term }), folderContentMatcher(listings, term)));
    expect(tree(before, "inner")).toEqual(["inner-note.md"]);
    expect(tree(below, "inner")).toEqual(["zeta", "inner-note.md"]);
    expect(tree(before, "inner-")).toEqual(["inner-note.md"]);
  });

  it("gives the same list again for a term typed again", () => {
    const unfiltered = flatOf(level, null);
    expect(flatOf(level, null)).toBe(unfiltered);
    const notes = flatOf(level, "note");
    flatOf(level, "note-");
    expect(flatOf(level, "note")).toBe(notes);
    const tree = treeOf(level, "note-");
    treeOf(level, "note-0");
    expect(treeOf(level, "note-")).toBe(tree);
  });
});
