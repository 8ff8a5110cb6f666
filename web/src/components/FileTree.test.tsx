import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as format from "../format";
import { ROW_PITCH } from "../files/treeRows";
import { typeText } from "../test/dom";
import { editorText } from "../test/editor";
import { answer as answerCall, type Answer, compact, listing, openRoot, setUpPage, stamped, treeRow } from "../test/pageFixture";
import type { RecordingBridge } from "../test/recordingBridge";
import { unmountAll, type RenderedPage } from "../test/renderPage";

// Every drawing of a file row formats its size: the count tells how many rows were drawn.
vi.mock("../format", async (original) => {
  const actual = await original<typeof import("../format")>();
  return { ...actual, formatSize: vi.fn(actual.formatSize) };
});

let bridge: RecordingBridge;

beforeEach(() => {
  bridge = setUpPage().bridge;
  bridge.respond("get_cli_args", () => ({ ok: null }));
});

afterEach(async () => {
  await unmountAll();
  bridge.uninstall();
});

const answer: Answer = (page, cmd, value, args) => answerCall(page, bridge, cmd, value, args);
const names = (count: number, folder = "") => Array.from({ length: count }, (_, i) => `${folder}note-${String(i).padStart(5, "0")}.md`);
const rows = (page: RenderedPage) => [...page.container.querySelectorAll<HTMLElement>(".file-tree .tree-item")];
const rowNames = (page: RenderedPage) => rows(page).map((row) => row.querySelector(".tree-item-name")!.textContent);
const drawnRows = () => vi.mocked(format.formatSize).mock.calls.length;

/** A scroll of the tree container (jsdom lays nothing out: its scroll position is set by hand). */
async function scrollTo(page: RenderedPage, top: number) {
  const view = page.container.querySelector<HTMLElement>(".tree-container")!;
  await page.step(() => {
    Object.defineProperty(view, "scrollTop", { value: top, configurable: true });
    view.dispatchEvent(new Event("scroll"));
  });
}

describe("a large folder", () => {
  it("is drawn as the rows in view, each at its place, and scrolling draws the rows it reaches", async () => {
    const page = await openRoot(bridge, names(3000));
    expect(rows(page).length).toBeGreaterThan(20);
    expect(rows(page).length).toBeLessThan(100);
    expect(rowNames(page)[0]).toBe("note-00000.md");
    // The box holds the height of every row, so the scroll bar covers the whole folder.
    expect(page.container.querySelector<HTMLElement>(".file-tree-rows")!.style.height).toBe(`${3000 * ROW_PITCH}px`);

    await scrollTo(page, 2000 * ROW_PITCH);
    expect(rowNames(page)).toContain("note-02000.md");
    expect(rowNames(page)).not.toContain("note-00000.md");
    expect(treeRow(page, "note-02005.md").style.top).toBe(`${2005 * ROW_PITCH}px`);
  });

  it("draws its first rows before its whole listing comes, which draws none of them again", async () => {
    const page = await openRoot(bridge, ["big/"]);
    bridge.respond("get_directory_head", null);
    await page.step(() => treeRow(page, "big").click());
    // In the listing's own order, which is not the tree's: the tree sorts them as the whole listing.
    const first = listing("/w/big", names(100).reverse());
    const call = bridge.next("get_directory_head");
    expect(call.args).toEqual({ dirPath: "/w/big", sortKey: "name", sortDirection: "asc", locale: expect.any(String), count: 100 });
    await page.step(() => call.resolve({ listing: first, total: 3000 }));
    expect(rowNames(page).slice(0, 3)).toEqual(["big", "note-00000.md", "note-00001.md"]);
    const before = drawnRows();
    const drawn = treeRow(page, "note-00001.md");

    await answer(page, "get_directory_compact", compact(listing("/w/big", names(3000))), { dirPath: "/w/big" });
    expect(drawnRows()).toBe(before);
    expect(treeRow(page, "note-00001.md")).toBe(drawn);
    expect(page.container.querySelector<HTMLElement>(".file-tree-rows")!.style.height).toBe(`${3001 * ROW_PITCH}px`);
  });

  it("keeps an open folder's row at the top while its contents scroll under it", async () => {
    const page = await openRoot(bridge, ["big/", "z.md"]);
    await page.step(() => treeRow(page, "big").click());
    await answer(page, "get_directory_entries", listing("/w/big", names(500)), { dirPath: "/w/big" });
    await scrollTo(page, 300 * ROW_PITCH + 5);
    const held = treeRow(page, "big");
    expect(held.style.top).toBe(`${300 * ROW_PITCH + 5}px`);
    // Drawn once, in tree order before its contents.
    expect(rowNames(page).filter((name) => name === "big")).toHaveLength(1);
    expect(rowNames(page)[0]).toBe("big");
  });

  it("opens a document without waiting for its folder's listing, and draws no row again when it comes unchanged", async () => {
    const page = await openRoot(bridge, names(3000));
    const before = drawnRows();
    await page.step(() => treeRow(page, "note-00003.md").click());
    await answer(page, "read_file_with_stamp", stamped("text"), { path: "/w/note-00003.md" });
    await answer(page, "get_parent_path", "/w", { filePath: "/w/note-00003.md" });
    // The folder is listed already: the text is shown without waiting for the listing again.
    expect(editorText(page.container)).toBe("text");
    const drawnBeforeListing = drawnRows();
    await answer(page, "get_directory_compact", compact(listing("/w", names(3000))), { dirPath: "/w" });
    // At most the opened row draws again: it is seen now, so its unconfirmed mark goes.
    expect(drawnRows() - drawnBeforeListing).toBeLessThanOrEqual(1);
    expect(drawnRows() - before).toBeLessThanOrEqual(2);
    expect(treeRow(page, "note-00003.md").classList.contains("active")).toBe(true);
  });

  it("in files-only mode a key in the search box draws only the rows in view", async () => {
    const page = await openRoot(bridge, ["docs/"]);
    await page.step(() => page.byTitle("フォルダを非表示にしてファイルのみ表示する").click());
    const flat = listing("/w/docs", names(3000)).entries;
    await answer(page, "get_flat_files", flat, { dirPath: "/w" });
    expect(rows(page).length).toBeLessThan(100);

    const field = page.container.querySelector<HTMLInputElement>(".sidebar-search-input")!;
    await page.step(() => typeText(field, "note-0"));
    const before = drawnRows();
    await page.step(() => typeText(field, "note-01"));
    expect(drawnRows() - before).toBeLessThan(100);
    expect(rowNames(page)[0]).toBe("note-01000.md");
  });

  it("in files-only mode a path the walk listed twice draws two rows of their own, filtered or not", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const page = await openRoot(bridge, ["docs/"]);
    await page.step(() => page.byTitle("フォルダを非表示にしてファイルのみ表示する").click());
    const flat = listing("/w/docs", ["a.md", "b.md"]).entries;
    await answer(page, "get_flat_files", [...flat, { ...flat[0]! }], { dirPath: "/w" });
    expect(rowNames(page)).toEqual(["a.md", "a.md", "b.md"]);
    const field = page.container.querySelector<HTMLInputElement>(".sidebar-search-input")!;
    for (const [text, shown] of [
      ["a", ["a.md", "a.md"]],
      ["b", ["b.md"]],
      ["", ["a.md", "a.md", "b.md"]],
    ] as const) {
      await page.step(() => typeText(field, text));
      expect(rowNames(page)).toEqual(shown);
    }
    // React names rows that share a key.
    expect(errors.mock.calls.filter((call) => String(call[0]).includes("same key"))).toEqual([]);
    errors.mockRestore();
  });

  it("a key that leaves fewer rows than the view was scrolled past draws the rows left", async () => {
    const page = await openRoot(bridge, names(3000));
    await scrollTo(page, 2000 * ROW_PITCH);
    const field = page.container.querySelector<HTMLInputElement>(".sidebar-search-input")!;
    await page.step(() => typeText(field, "note-0000"));
    expect(rowNames(page)).toEqual(names(10));
    await page.step(() => typeText(field, "note-02"));
    expect(rowNames(page)).toContain("note-02999.md");
  });

  it("a key draws its rows at once and sizes the rows box for them two frames later", async () => {
    const page = await openRoot(bridge, names(3000));
    const height = () => page.container.querySelector<HTMLElement>(".file-tree-rows")!.style.height;
    const frames = (count: number) =>
      new Promise<void>((done) => {
        const next = (left: number) => (left === 0 ? done() : requestAnimationFrame(() => next(left - 1)));
        next(count);
      });
    const field = page.container.querySelector<HTMLInputElement>(".sidebar-search-input")!;
    for (const [text, count] of [
      ["note-00", 1000],
      ["note-000", 100],
      ["note-00", 1000],
      ["", 3000],
    ] as const) {
      const before = height();
      await page.step(() => typeText(field, text));
      expect(rowNames(page).slice(0, 2)).toEqual(names(2));
      expect(height()).toBe(before);
      await page.step(() => frames(2));
      expect(height()).toBe(`${count * ROW_PITCH}px`);
    }
  });
});
