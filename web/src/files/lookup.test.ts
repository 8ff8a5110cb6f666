// @vitest-environment node
// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { FileEntry } from "../generated/bridge";
import { knownModifiedTime, lookupEntry, raisedSeenTime, resolvedItem, type EntrySources } from "./collections";

const entry = (path: string, modified: number, isDir = false): FileEntry => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  is_dir: isDir,
  modified,
  size: 10,
});

const sources: EntrySources = {
  openDocument: { path: "/w/open.md", name: "renamed.md" },
  listings: new Map([
    ["/w", [entry("/w/docs", 5, true), entry("/w/a.md", 100)]],
    ["/w/docs", [entry("/w/docs/b.md", 200)]],
  ]),
  flatFiles: [entry("/w/a.md", 111), entry("/w/flat.md", 300)],
  recent: [entry("/w/a.md", 122), entry("/w/recent.md", 400)],
};

describe("entries known for a path", () => {
  it("looks in the open document, the listings, the flat list, then the recent list", () => {
    expect(lookupEntry("/w/open.md", sources)).toEqual({ name: "renamed.md", path: "/w/open.md", is_dir: false, modified: 0, size: 0 });
    // The open document keeps its name, with the time and size of the freshest list that holds it.
    const listed = { ...sources, listings: new Map([...sources.listings, ["/w", [{ ...entry("/w/open.md", 90), size: 2048 }]]]) };
    expect(lookupEntry("/w/open.md", listed)).toEqual({ name: "renamed.md", path: "/w/open.md", is_dir: false, modified: 90, size: 2048 });
    const saved = { ...listed, recent: [{ ...entry("/w/open.md", 95), size: 4096 }] };
    expect(lookupEntry("/w/open.md", saved)).toMatchObject({ modified: 95, size: 4096 });
    expect(lookupEntry("/w/a.md", sources)?.modified).toBe(100);
    expect(lookupEntry("/w/docs/b.md", sources)?.modified).toBe(200);
    expect(lookupEntry("/w/flat.md", sources)?.modified).toBe(300);
    expect(lookupEntry("/w/recent.md", sources)?.modified).toBe(400);
    expect(lookupEntry("/w/unknown.md", sources)).toBeNull();
  });

  it.each([
    ["a loaded folder", "/w/docs", { name: "docs", isDir: true, modified: 5 }],
    ["a loaded file", "/w/docs/b.md", { name: "b.md", isDir: false, modified: 200 }],
    ["an unknown name with an extension", "/x/notes.txt", { name: "notes.txt", isDir: false, modified: 0 }],
    ["an unknown name without one", "/x/Makefile", { name: "Makefile", isDir: true, modified: 0 }],
    ["a name ending in a dot", "/x/draft.", { name: "draft.", isDir: true, modified: 0 }],
    ["a dot name", "/x/.config", { name: ".config", isDir: false, modified: 0 }],
    ["a path ending in a slash", "/x/y/", { name: "/x/y/", isDir: true, modified: 0 }],
  ])("draws %s by its entry, else by its name", (_name, path, expected) => {
    expect(resolvedItem(path, sources)).toMatchObject(expected);
  });

  it("marks seen at the recent list's time first, then the flat list's, then a listing's", () => {
    expect(knownModifiedTime("/w/a.md", sources)).toBe(122);
    expect(knownModifiedTime("/w/flat.md", sources)).toBe(300);
    expect(knownModifiedTime("/w/docs/b.md", sources)).toBe(200);
    expect(knownModifiedTime("/w/open.md", sources)).toBeNull();
  });

  it("raises a seen time and never lowers it", () => {
    const seen = { "/w/a.md": 100 };
    expect(raisedSeenTime(seen, "/w/a.md", 150)).toEqual({ "/w/a.md": 150 });
    expect(raisedSeenTime(seen, "/w/a.md", 100)).toBe(seen);
    expect(raisedSeenTime(seen, "/w/a.md", 50)).toBe(seen);
    expect(raisedSeenTime(seen, "/w/b.md", 1)).toEqual({ "/w/a.md": 100, "/w/b.md": 1 });
  });
});
