// @vitest-environment node
// @vitest-environment node
import { describe, expect, it } from "vitest";
import { newFileName, nameProblem, NAME_DOTS, NAME_WITH_SLASH } from "./names";
import { copyPath, documentCrumbs, isFilesystemRoot, pathAfterRename, relativeFolder, renamedPath, rootCrumbs } from "./paths";

describe("filesystem roots", () => {
  it.each([
    ["/", true],
    ["  /  ", true],
    ["C:", true],
    ["C:\\", true],
    ["d:/", true],
    ["C:\\\\//", true],
    ["/home", false],
    ["C:\\Users", false],
    ["CD:", false],
    ["", false],
  ])("%j is a filesystem root: %s", (path, expected) => {
    expect(isFilesystemRoot(path)).toBe(expected);
  });
});

describe("crumbs and folders", () => {
  it.each([
    [
      "/home/ann/notes",
      [
        ["ann", "/home/ann"],
        ["notes", "/home/ann/notes"],
      ],
    ],
    ["/notes/", [["notes", "/notes"]]],
    [
      "/a//b/c",
      [
        ["b", "/a/b"],
        ["c", "/a/b/c"],
      ],
    ],
  ])("root %j shows its last two components with their paths", (path, crumbs) => {
    expect(rootCrumbs(path).map((c) => [c.name, c.path])).toEqual(crumbs);
  });

  it("the toolbar shows the document's last two components", () => {
    expect(documentCrumbs("/home/ann/notes/plan.md")).toEqual(["notes", "plan.md"]);
    expect(documentCrumbs("plan.md")).toEqual(["plan.md"]);
  });

  it.each([
    ["/r/a/b/x.md", "/r", "a/b"],
    ["/r/x.md", "/r", ""],
    ["/rx/y.md", "/r", ""],
    ["C:\\r\\a\\x.md", "C:\\r", "a"],
    ["/r/a/x.md", null, ""],
  ])("%j relative to %j is %j", (path, root, expected) => {
    expect(relativeFolder(path, root)).toBe(expected);
  });
});

describe("renaming", () => {
  it.each([
    ["/r/docs/old.md", "new.md", "/r/docs/new.md"],
    ["/r/docs", "papers", "/r/papers"],
  ])("%j renamed to %j is %j", (item, name, expected) => {
    expect(renamedPath(item, name)).toBe(expected);
  });

  it.each([
    ["/r/docs", "/r/docs", "/r/papers"],
    ["/r/docs/a/x.md", "/r/docs", "/r/papers/a/x.md"],
    // Only a shared prefix, not inside: unaffected.
    ["/r/docs-old/x.md", "/r/docs", null],
    ["/r/x.md", "/r/docs", null],
  ])("%j after renaming %j is %j", (path, oldPath, expected) => {
    expect(pathAfterRename(path, oldPath, "/r/papers")).toBe(expected);
  });
});

describe("typed names", () => {
  it.each([
    ["notes", null],
    ["a.b", null],
    ["...", null],
    [".hidden", null],
    ["日本語のメモ", null],
    ["a/b", NAME_WITH_SLASH],
    ["/etc/passwd", NAME_WITH_SLASH],
    ["../up", NAME_WITH_SLASH],
    [".", NAME_DOTS],
    ["..", NAME_DOTS],
  ])("%j: %s", (name, problem) => {
    expect(nameProblem(name)).toBe(problem);
  });

  it.each([
    ["Notes", "Notes.md"],
    ["Notes.MD", "Notes.MD.md"],
    ["notes.md", "notes.md"],
    ["notes.txt", "notes.txt.md"],
  ])("a new file typed %j is created as %j", (typed, created) => {
    expect(newFileName(typed)).toBe(created);
  });
});

describe("copies beside a file", () => {
  it.each([
    ["/w/a.md", 1, "/w/a (コピー).md"],
    ["/w/a.md", 2, "/w/a (コピー 2).md"],
    ["/w/notes.v2.markdown", 1, "/w/notes.v2 (コピー).markdown"],
    ["/w/README", 3, "/w/README (コピー 3)"],
    ["/w/.env", 1, "/w/.env (コピー)"],
    ["/w.d/plain", 1, "/w.d/plain (コピー)"],
  ])("%j, copy %i: %j", (path, n, expected) => {
    expect(copyPath(path, n)).toBe(expected);
  });
});
