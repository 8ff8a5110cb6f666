import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import type { FileEntry } from "../generated/bridge";
import { hover, oneWithText, typeText } from "../test/dom";
import {
  compact,
  answer as answerCall,
  type Answer,
  fileChangedOnDisk,
  listing,
  openRoot,
  setUpPage,
  stamped,
  toastText,
  treeRow,
  type PageFixture,
} from "../test/pageFixture";
import type { RecordingBridge } from "../test/recordingBridge";
import { renderPage, unmountAll, type RenderedPage } from "../test/renderPage";

let fixture: PageFixture;
let bridge: RecordingBridge;
let clipboard: { writeText: ReturnType<typeof vi.fn> };

beforeEach(() => {
  fixture = setUpPage();
  bridge = fixture.bridge;
  bridge.respond("get_cli_args", () => ({ ok: null }));
  clipboard = { writeText: vi.fn(async () => undefined) };
  Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
});

afterEach(async () => {
  await unmountAll();
  bridge.uninstall();
  vi.useRealTimers();
});

const answer: Answer = (page, cmd, value, args) => answerCall(page, bridge, cmd, value, args);
const texts = (page: RenderedPage, selector: string) => [...page.container.querySelectorAll(selector)].map((e) => e.textContent);

describe("work board", () => {
  it("after a restart draws unloaded entries by name, a name without an extension as a folder, and acts by that", async () => {
    localStorage.setItem("workBoardPaths", JSON.stringify(["/w/docs", "/w/a.md", "/elsewhere/notes", "/elsewhere/todo.txt"]));
    const page = await openRoot(bridge, ["docs/", "a.md"]);
    const board = () => page.container.querySelector(".work-board-browser-section")!;
    expect(board().querySelector(".work-board-count")?.textContent).toBe("4");
    expect(texts(page, ".work-board-browser-row .tree-item-name")).toEqual(["docs", "a.md", "notes", "todo.txt"]);
    // Sizes only for files.
    expect(texts(page, ".work-board-browser-row .tree-item-size")).toEqual(["2 KB", "0 B"]);
    const row = (name: string) => oneWithText(board(), ".tree-item-name", name).closest<HTMLElement>(".tree-item")!;
    expect(row("a.md").title).toBe("a.md\n/w/a.md\nサイズ: 2 KB");
    expect(row("notes").title).toBe("notes\n/elsewhere/notes");

    await page.step(() => row("notes").click());
    await answer(page, "get_directory_entries", listing("/elsewhere/notes", []), { dirPath: "/elsewhere/notes" });
    await page.step(() => row("todo.txt").click());
    expect(bridge.next("read_file_with_stamp").args).toEqual({ path: "/elsewhere/todo.txt" });

    await page.step(() => hover(row("notes")));
    await page.step(() => page.byTitle("作業ボードから外す").click());
    expect(toastText(page)).toBe("作業ボードから外しました");
    await page.step(() => page.byTitle("作業ボードを空にする").click());
    expect([toastText(page), localStorage.getItem("workBoardPaths")]).toEqual(["作業ボードを空にしました", "[]"]);
    expect(page.container.querySelector(".work-board-browser-section")).toBeNull();
  });

  it("puts a file from the tree on the board and marks it active while open", async () => {
    const page = await openRoot(bridge, ["a.md"]);
    await page.step(() => hover(treeRow(page, "a.md")));
    await page.step(() => page.byTitle("作業ボードに置く").click());
    expect(toastText(page)).toBe("作業ボードに置きました");
    const boardRow = page.container.querySelector<HTMLElement>(".work-board-browser-row")!;
    await page.step(() => boardRow.click());
    await answer(page, "read_file_with_stamp", stamped("a"));
    await answer(page, "get_parent_path", "/w");
    await answer(page, "get_directory_compact", compact(listing("/w", ["a.md"])));
    expect(page.container.querySelector(".work-board-browser-row")!.classList.contains("active")).toBe(true);
  });
});

describe("path pins", () => {
  it("copies all pins as lines, one pin by a click, and removes or clears them", async () => {
    localStorage.setItem("markedPaths", JSON.stringify(["/w/docs/guide.md", "/w/a.md", "/elsewhere/x"]));
    const page = await openRoot(bridge, ["docs/", "a.md"]);
    expect(page.container.querySelector(".path-pin-count")?.textContent).toBe("3");
    expect(texts(page, ".path-pin-row .work-board-name")).toEqual(["guide.md", "a.md", "x"]);
    expect(texts(page, ".path-pin-row .work-board-path")).toEqual(["docs", "", ""]);

    await page.step(() => page.byTitle("フルパスを一括コピー").click());
    expect(clipboard.writeText).toHaveBeenLastCalledWith("/w/docs/guide.md\n/w/a.md\n/elsewhere/x");
    expect(toastText(page)).toBe("ピン止めしたフルパスをコピーしました");

    await page.step(() => page.container.querySelectorAll<HTMLElement>(".path-pin-row")[1]!.click());
    expect(clipboard.writeText).toHaveBeenLastCalledWith("/w/a.md");

    await page.step(() => page.container.querySelectorAll<HTMLElement>(".work-board-remove")[0]!.click());
    expect([toastText(page), clipboard.writeText.mock.calls.length]).toEqual(["コピー用ピンを外しました", 2]);
    expect(JSON.parse(localStorage.getItem("markedPaths")!)).toEqual(["/w/a.md", "/elsewhere/x"]);

    vi.spyOn(console, "error").mockImplementation(() => undefined);
    clipboard.writeText.mockRejectedValue(new Error("denied"));
    await page.step(() => page.byTitle("フルパスを一括コピー").click());
    expect(toastText(page)).toBe("コピーに失敗しました");
    expect(console.error).toHaveBeenCalledWith("Failed to copy marked paths:", expect.any(Error));

    await page.step(() => page.byTitle("コピー用ピンを空にする").click());
    expect([toastText(page), page.container.querySelector(".path-pin-panel")]).toEqual(["コピー用ピンを空にしました", null]);
  });

  it("is shown without a root folder too", async () => {
    localStorage.setItem("markedPaths", JSON.stringify(["/tmp/a.md"]));
    const page = await renderPage(<App />);
    expect(texts(page, ".path-pin-row .work-board-name")).toEqual(["a.md"]);
  });
});

describe("recent changes", () => {
  const NOW = 1_800_000_000;
  const recentEntry = (i: number): FileEntry => ({
    name: `n${i}.md`,
    path: i % 2 ? `/w/sub/n${i}.md` : `/w/n${i}.md`,
    is_dir: false,
    modified: NOW - i * 60,
    size: 1,
  });
  const RECENT = Array.from({ length: 12 }, (_, i) => recentEntry(i));

  async function withRecent(seen: Record<string, number>): Promise<RenderedPage> {
    localStorage.setItem("seenModifiedByPath", JSON.stringify(seen));
    bridge.respond("get_recent_files", () => ({ ok: RECENT }));
    return openRoot(bridge, ["n0.md", "sub/"]);
  }

  it("counts every unconfirmed entry, lists the first eight, and clears a mark when the file is opened", async () => {
    // Seen: the first two at their times, the eleventh later than its change.
    const page = await withRecent({ "/w/n0.md": NOW, "/w/sub/n1.md": NOW - 60, "/w/n10.md": NOW });
    expect(texts(page, ".recent-unconfirmed-count")).toEqual(["9"]);
    expect(texts(page, ".recent-latest-summary")).toEqual(["n0.md"]);
    await page.step(() => page.byTitle("最近更新を展開").click());
    expect(texts(page, ".recent-change-name")).toEqual(["n0.md", "n1.md", "n2.md", "n3.md", "n4.md", "n5.md", "n6.md", "n7.md"]);
    expect(texts(page, ".recent-change-path")).toEqual(["sub", "sub", "sub", "sub"]);
    const dots = () => [...page.container.querySelectorAll(".unconfirmed-dot")].map((d) => d.classList.contains("visible"));
    expect(dots()).toEqual([false, false, true, true, true, true, true, true]);

    await page.step(() => oneWithText(page.container, ".recent-change-name", "n2.md").click());
    await answer(page, "read_file_with_stamp", stamped("n2"), { path: "/w/n2.md" });
    await answer(page, "get_parent_path", "/w");
    await answer(page, "get_directory_compact", compact(listing("/w", ["n0.md", "n2.md"])));
    expect(texts(page, ".recent-unconfirmed-count")).toEqual(["8"]);
    expect(dots()[2]).toBe(false);
    expect(page.container.querySelectorAll(".recent-change-row")[2]!.classList.contains("active")).toBe(true);
  });

  // The list comes after the tree: its place is held until then, so the rows do not move under a click.
  it.each([
    { answer: "a list", panel: true },
    { answer: "no files", panel: false },
    { answer: "a failure", panel: false },
  ])("keeps its place until the root folder's list comes; then $answer leaves the panel shown: $panel", async ({ answer, panel }) => {
    bridge.respond("get_recent_files", null);
    const page = await openRoot(bridge, ["n0.md"]);
    const shown = () => [".recent-changes-placeholder", ".recent-changes-panel"].map((s) => page.container.querySelector(s) !== null);
    expect(shown()).toEqual([true, false]);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const call = bridge.next("get_recent_files");
    await page.step(() => (answer === "a failure" ? call.reject("gone") : call.resolve(answer === "a list" ? RECENT : [])));
    expect(shown()).toEqual([false, panel]);
  });

  it("hides while the search box has text, and reloads on its refresh button", async () => {
    const page = await withRecent({});
    const panel = () => page.container.querySelector(".recent-changes-panel");
    const field = page.container.querySelector<HTMLInputElement>(".sidebar-search-input")!;
    await page.step(() => typeText(field, "n"));
    expect(panel()).toBeNull();
    await page.step(() => typeText(field, "  "));
    expect(panel()).not.toBeNull();
    const loads = bridge.commands().filter((c) => c === "get_recent_files").length;
    await page.step(() => page.byTitle("最近更新を再読み込み").click());
    expect(bridge.calls.filter((c) => c.cmd === "get_recent_files").at(-1)!.args).toEqual({ dirPath: "/w", limit: 12 });
    expect(bridge.commands().filter((c) => c === "get_recent_files")).toHaveLength(loads + 1);
  });

  it("a file the remote server saved while open is not unconfirmed when the list comes back with its new time", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(NOW * 1000));
    const page = await withRecent({});
    await page.step(() => treeRow(page, "n0.md").click());
    await answer(page, "read_file_with_stamp", stamped("n0"));
    await answer(page, "get_parent_path", "/w");
    await answer(page, "get_directory_compact", compact(listing("/w", ["n0.md"])));
    vi.setSystemTime(new Date((NOW + 500) * 1000));
    bridge.respond("get_recent_files", () => ({ ok: [{ ...RECENT[0]!, modified: NOW + 500 }, ...RECENT.slice(1)] }));
    fileChangedOnDisk(bridge, "phone");
    await page.step(() => bridge.emit("file-changed-externally", "/w/n0.md"));
    await answer(page, "read_file_with_stamp", stamped("n0 from the phone", "phone"));
    await page.step(() => page.byTitle("最近更新を展開").click());
    expect(page.container.querySelector(".unconfirmed-dot")!.classList.contains("visible")).toBe(false);
  });
});
