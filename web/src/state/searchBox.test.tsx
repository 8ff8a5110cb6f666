import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../bridge";
import { App } from "../App";
import { isPathLike } from "../files/paths";
import type { ContentSearchResult, PathSuggestion, SearchIndexStatus } from "../generated/bridge";
import { pressKey, typeText, withText } from "../test/dom";
import {
  compact,
  answer as answerCall,
  type Answer,
  listing,
  openRoot,
  setUpPage,
  stamped,
  toastText,
  type PageFixture,
} from "../test/pageFixture";
import type { RecordingBridge } from "../test/recordingBridge";
import { renderPage, unmountAll, type RenderedPage } from "../test/renderPage";
import { enterTarget, steppedHit, type SearchHit } from "./searchBox";
import { indexStatusText } from "./searchIndex";

let fixture: PageFixture;
let bridge: RecordingBridge;

beforeEach(() => {
  vi.useFakeTimers();
  fixture = setUpPage();
  bridge = fixture.bridge;
  bridge.respond("get_cli_args", () => ({ ok: null }));
});

afterEach(async () => {
  await unmountAll();
  bridge.uninstall();
  vi.useRealTimers();
});

const answer: Answer = (page, cmd, value, args) => answerCall(page, bridge, cmd, value, args);
const field = (page: RenderedPage) => page.container.querySelector<HTMLInputElement>(".sidebar-search-input")!;
const wait = (page: RenderedPage, ms: number) => page.step(() => vi.advanceTimersByTimeAsync(ms));
const type = (page: RenderedPage, text: string) => page.step(() => typeText(field(page), text));
const key = (page: RenderedPage, k: string) => page.step(() => pressKey(field(page), { key: k }));
/** The popover's rows and section titles as the user reads them. */
const popover = (page: RenderedPage) =>
  [...page.container.querySelectorAll(".path-suggestion-popover > *")].map((e) => {
    if (e.classList.contains("search-suggestion-section") || e.classList.contains("search-suggestion-footer")) return `[${e.textContent}]`;
    const main = e.querySelector(".path-suggestion-main")?.textContent;
    return e.classList.contains("active") ? `${main} *` : main;
  });
const statusLine = (page: RenderedPage) => page.container.querySelector(".search-index-status")?.textContent ?? null;

const file = (path: string, source = "index"): PathSuggestion => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  is_dir: false,
  display_path: "./" + path.slice(3),
  source,
});
const folder = (path: string): PathSuggestion => ({ ...file(path, "filesystem"), is_dir: true });
// The index gives a content hit's folder as its display path, "." for the root folder.
const content = (path: string, line: number, heading: string | null = null): ContentSearchResult => ({
  path,
  name: path.slice(path.lastIndexOf("/") + 1),
  display_path: path.lastIndexOf("/") === 2 ? "." : path.slice(3, path.lastIndexOf("/")),
  heading_path: heading,
  line_start: line,
  line_end: line + 2,
  preview: "…the Tokyo office…",
  score_reason: "bm25",
});

describe("searching", () => {
  it("searches 300 ms after the last keystroke, and drops a run that typing made stale", async () => {
    const page = await openRoot(bridge);
    await type(page, "to");
    await wait(page, 299);
    await type(page, "  tok ");
    await wait(page, 299);
    expect(bridge.pending()).toEqual([]);
    await wait(page, 1);
    expect(bridge.pending().map((c) => [c.cmd, c.args])).toEqual([
      ["search_path_entries", { rootDir: "/w", query: "tok", limit: 6 }],
      ["search_content_entries", { rootDir: "/w", query: "tok", limit: 6 }],
    ]);

    await type(page, "tokyo");
    await wait(page, 300);
    const [stalePaths, staleContents, paths, contents] = bridge.pending();
    await page.step(() => stalePaths!.resolve([file("/w/tok.md")]));
    await page.step(() => staleContents!.resolve([]));
    expect(popover(page)).toEqual([]);
    await page.step(() => paths!.resolve([file("/w/tokyo.md")]));
    await page.step(() =>
      contents!.resolve([content("/w/trip.md", 12, "Day 1"), content("/w/b.md", 3), content("/w/old/trip.md", 4, "Day 1")]),
    );
    expect(popover(page)).toEqual(["[ファイル名・パス]", "tokyo.md", "[本文]", "Day 1", "b.md", "Day 1"]);
    const marks = [...page.container.querySelectorAll(".path-suggestion-popover mark.search-hit")].map((m) => m.textContent);
    expect(marks).toEqual(["tokyo", "tokyo", "Tokyo", "Tokyo", "Tokyo"]);
    // Two hits under one heading tell their files apart.
    const metas = [...page.container.querySelectorAll(".content-result .path-suggestion-meta")].map((e) => e.textContent);
    expect(metas).toEqual(["trip.md / 12-14行", "b.md / 3-5行", "old/trip.md / 4-6行"]);
  });

  it("keeps the path hits when the content search fails, and says only the content hits when there are no path hits", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const page = await openRoot(bridge);
    await type(page, "tokyo");
    await wait(page, 300);
    await page.step(() => bridge.next("search_content_entries").reject("database disk image is malformed"));
    await answer(page, "search_path_entries", [file("/w/tokyo.md")]);
    expect(popover(page)).toEqual(["[ファイル名・パス]", "tokyo.md"]);
    expect(warn).toHaveBeenCalledWith("Failed to load content search results:", new BridgeError("database disk image is malformed"));

    await type(page, "kyoto");
    await wait(page, 300);
    await answer(page, "search_path_entries", []);
    await answer(page, "search_content_entries", [content("/w/trip.md", 40)]);
    expect(popover(page)).toEqual(["[本文]", "trip.md", "[本文キーワード検索の結果です]"]);
  });

  it("a failed path search empties the hits and writes the failure to the console", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const page = await openRoot(bridge);
    await type(page, "tokyo");
    await wait(page, 300);
    await answer(page, "search_path_entries", [file("/w/tokyo.md")]);
    await answer(page, "search_content_entries", []);
    await type(page, "tokyo2");
    await wait(page, 300);
    await page.step(() => bridge.next("search_path_entries").reject("Directory does not exist or is not a folder"));
    expect(popover(page)).toEqual([]);
    expect(error).toHaveBeenCalledWith("Failed to load path suggestions:", new BridgeError("Directory does not exist or is not a folder"));
  });

  it("a content hit opens the document, the find bar on the term and names its line", async () => {
    const page = await openRoot(bridge);
    await type(page, " office ");
    await wait(page, 300);
    await answer(page, "search_path_entries", []);
    await answer(page, "search_content_entries", [content("/w/trip.md", 12)]);
    await page.step(() => page.container.querySelector<HTMLElement>(".path-suggestion-row.content-result")!.click());
    await answer(page, "read_file_with_stamp", stamped("# Trip\n\nThe Office opens at nine."), { path: "/w/trip.md" });
    await answer(page, "get_parent_path", "/w");
    await answer(page, "get_directory_compact", compact(listing("/w", ["trip.md"])));
    expect(toastText(page)).toBe("本文検索: 12行目付近");
    expect(page.container.querySelector<HTMLInputElement>(".file-find-input")?.value).toBe("office");
    expect(page.container.querySelector(".file-find-count")?.textContent).toBe("1/1");
    expect([field(page).value, popover(page)]).toEqual(["", []]);
  });

  it("moves through the hits with the arrow keys and opens with Enter: the active hit, or the only one", async () => {
    const page = await openRoot(bridge);
    await type(page, "note");
    await wait(page, 300);
    await answer(page, "search_path_entries", [file("/w/note1.md"), file("/w/note2.md")]);
    await answer(page, "search_content_entries", []);
    await key(page, "Enter");
    expect(bridge.pending()).toEqual([]);
    await key(page, "ArrowUp");
    expect(popover(page)).toEqual(["[ファイル名・パス]", "note1.md", "note2.md *"]);
    await key(page, "ArrowDown");
    expect(popover(page)).toEqual(["[ファイル名・パス]", "note1.md *", "note2.md"]);
    await key(page, "Escape");
    expect([popover(page), field(page).value]).toEqual([[], "note"]);

    await type(page, "note2");
    await wait(page, 300);
    await answer(page, "search_path_entries", [file("/w/note2.md")]);
    await answer(page, "search_content_entries", []);
    await key(page, "Enter");
    expect(bridge.next("read_file_with_stamp").args).toEqual({ path: "/w/note2.md" });
  });
});

describe("paths", () => {
  it("completes a folder with Tab, suggests its entries and opens the typed path with Enter", async () => {
    const page = await openRoot(bridge);
    await type(page, "./do");
    await wait(page, 300);
    expect(bridge.pending().map((c) => [c.cmd, c.args])).toEqual([
      ["suggest_path_entries", { inputPath: "./do", baseDir: "/w", limit: 8 }],
    ]);
    await answer(page, "suggest_path_entries", [folder("/w/docs")]);
    expect(popover(page)).toEqual(["このパスを開く", "docs"]);
    expect(page.container.querySelector(".path-search-hint")?.textContent).toBe("Enter で移動、Tab で候補補完");
    expect(statusLine(page)).toBeNull();

    field(page).focus();
    await key(page, "Tab");
    expect([field(page).value, document.activeElement]).toEqual(["/w/docs/", field(page)]);
    await wait(page, 300);
    await answer(page, "suggest_path_entries", [file("/w/docs/guide.md", "filesystem")], {
      inputPath: "/w/docs/",
      baseDir: "/w",
      limit: 8,
    });
    await type(page, "/w/docs/guide.md");
    await key(page, "Enter");
    await answer(
      page,
      "resolve_path_type",
      { exists: true, path_type: "file", resolved_path: "/w/docs/guide.md" },
      {
        inputPath: "/w/docs/guide.md",
        baseDir: "/w",
      },
    );
    await answer(page, "read_file_with_stamp", stamped("guide"));
    await answer(page, "get_parent_path", "/w/docs");
    await answer(page, "get_directory_compact", compact(listing("/w/docs", ["guide.md"])));
    expect([field(page).value, page.container.querySelector(".breadcrumb-item.current")?.textContent]).toEqual(["", "guide.md"]);
  });

  it.each([
    ["a missing path", { exists: false, path_type: "none", resolved_path: "/w/gone" }, "パスが見つかりません: /w/gone", "/w/gone"],
    [
      "the filesystem root",
      { exists: true, path_type: "filesystem_root", resolved_path: "/" },
      "ファイルシステム全体は開けません。中のフォルダを選んでください",
      "/w/gone",
    ],
    [
      "a drive root",
      { exists: true, path_type: "directory", resolved_path: "C:\\" },
      "ファイルシステム全体は開けません。中のフォルダを選んでください",
      "/w/gone",
    ],
    ["something else", { exists: true, path_type: "unknown", resolved_path: "/dev/null" }, null, "/w/gone"],
  ])("a typed path that is %s opens nothing", async (_name, report, toast, text) => {
    const page = await openRoot(bridge);
    const before = toastText(page);
    await type(page, text);
    await key(page, "Enter");
    await answer(page, "resolve_path_type", report);
    expect(bridge.pending().filter((c) => c.cmd !== "suggest_path_entries")).toEqual([]);
    expect([toastText(page), field(page).value]).toEqual([toast ?? before, text]);
  });

  it("a typed folder becomes the root folder; a failing resolution says so", async () => {
    const page = await openRoot(bridge);
    await type(page, "../x");
    await key(page, "Enter");
    await page.step(() => bridge.next("resolve_path_type").reject("Permission denied (os error 13)"));
    expect(toastText(page)).toBe("パスを開けませんでした: Permission denied (os error 13)");
    await key(page, "Enter");
    await answer(page, "resolve_path_type", { exists: true, path_type: "directory", resolved_path: "/x" });
    await answer(page, "get_directory_entries", listing("/x", []), { dirPath: "/x" });
    expect([toastText(page), field(page).value]).toEqual(["フォルダを開きました", ""]);
  });

  it("without a root folder the path entry completes from the open document's folder and a query finds nothing", async () => {
    const page = await renderPage(<App />);
    const entry = () => page.container.querySelector<HTMLInputElement>(".path-entry-input")!;
    expect(entry().placeholder).toBe("パスを入力して Enter (../, ./, ~/...)");
    await page.step(() => typeText(entry(), "notes"));
    await wait(page, 300);
    expect(bridge.pending()).toEqual([]);
    await page.step(() => typeText(entry(), "~/no"));
    await wait(page, 300);
    await answer(page, "suggest_path_entries", [folder("/home/u/notes")], { inputPath: "~/no", baseDir: null, limit: 8 });
    expect(popover(page)).toEqual(["このパスを開く", "notes"]);
    await page.step(() => page.container.querySelectorAll<HTMLElement>(".path-suggestion-row")[1]!.click());
    await answer(page, "get_directory_entries", listing("/home/u/notes", []));
    expect(toastText(page)).toBe("フォルダを開きました");
    expect(field(page).value).toBe("");
  });
});

describe("index status", () => {
  it("drops a status answer about an earlier root folder", async () => {
    bridge.respond("get_search_index_status", null);
    const page = await openRoot(bridge, ["docs/"]);
    expect(statusLine(page)).toBe("検索インデックス: 確認中");
    await page.step(() =>
      page.container.querySelector<HTMLElement>(".tree-item")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true })),
    );
    await page.step(() => withText<HTMLElement>(page.container, ".tree-item-dropdown button", "最上位（ルート）に設定")[0]!.click());
    await answer(page, "get_directory_entries", listing("/w/docs", []));
    const [forW, forDocs] = bridge.pending("get_search_index_status");
    expect([forW!.args, forDocs!.args]).toEqual([{ rootDir: "/w" }, { rootDir: "/w/docs" }]);
    await page.step(() => forDocs!.resolve({ state: "ready", file_count: 5, stale_count: 0, last_scan_time: null, source: "index" }));
    await page.step(() => forW!.resolve({ state: "missing", file_count: 0, stale_count: 0, last_scan_time: null, source: "index" }));
    expect(statusLine(page)).toBe("検索インデックス: 5件");
  });

  it("rebuilds on request while the index is not ready, and falls back when that fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    bridge.respond("get_search_index_status", () => ({
      ok: { state: "missing", file_count: 0, stale_count: 0, last_scan_time: null, source: "index" },
    }));
    bridge.respond("rebuild_search_index", null);
    const page = await openRoot(bridge);
    const rebuild = () => page.byTitle("現在のルートフォルダを明示的に走査して本文検索を準備") as HTMLButtonElement;
    expect(statusLine(page)).toBe("検索インデックス: 未作成再構築");
    await page.step(() => rebuild().click());
    expect([statusLine(page), rebuild().disabled]).toEqual(["検索インデックス: 再構築中再構築", true]);
    await page.step(() => bridge.next("rebuild_search_index").reject("disk full"));
    expect([statusLine(page), rebuild().disabled]).toEqual(["検索インデックス: ファイルシステム検索再構築", false]);
    expect(warn).toHaveBeenCalledWith("Failed to rebuild search index:", new BridgeError("disk full"));
  });
});

describe("the search box's rules", () => {
  it.each([
    ["/etc", true],
    ["~", true],
    ["./a", true],
    ["../a", true],
    [".", true],
    ["..", true],
    ["docs/readme", true],
    ["  ~/x  ", true],
    ["readme", false],
    [".hidden", false],
    ["..x", false],
    ["", false],
  ])("%j is path-like: %s", (text, expected) => {
    expect(isPathLike(text)).toBe(expected);
  });

  it("steps the active hit with wrap-around from both ends and from none", () => {
    expect([steppedHit(-1, 1, 3), steppedHit(2, 1, 3), steppedHit(0, 1, 3)]).toEqual([0, 0, 1]);
    expect([steppedHit(-1, -1, 3), steppedHit(0, -1, 3), steppedHit(2, -1, 3)]).toEqual([2, 2, 1]);
  });

  it("opens with Enter the active hit, else a typed path, else the only hit", () => {
    const one = { kind: "path", ...file("/w/a.md") } as SearchHit;
    const two = { kind: "path", ...file("/w/b.md") } as SearchHit;
    expect(enterTarget([one, two], 1, true)).toBe(two);
    expect(enterTarget([one, two], -1, true)).toBe("typed");
    expect(enterTarget([one], -1, false)).toBe(one);
    expect(enterTarget([one, two], -1, false)).toBeNull();
  });

  it.each<[string, SearchIndexStatus | null, boolean, string]>([
    ["no status yet", null, false, "検索インデックス: 確認中"],
    [
      "ready with stale files",
      { state: "ready", file_count: 120, stale_count: 3, last_scan_time: 1, source: "index" },
      false,
      "検索インデックス: 120件 3件更新待ち",
    ],
    [
      "rebuilding",
      { state: "ready", file_count: 1, stale_count: 0, last_scan_time: 1, source: "index" },
      true,
      "検索インデックス: 再構築中",
    ],
    [
      "missing",
      { state: "missing", file_count: 0, stale_count: 0, last_scan_time: null, source: "index" },
      false,
      "検索インデックス: 未作成",
    ],
    [
      "the fallback",
      { state: "fallback", file_count: 0, stale_count: 0, last_scan_time: null, source: "filesystem" },
      false,
      "検索インデックス: ファイルシステム検索",
    ],
  ])("the status line with %s", (_name, status, rebuilding, text) => {
    expect(indexStatusText(status, rebuilding)).toBe(text);
  });
});
