import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchIndexStatus } from "../generated/bridge";
import { installRecordingBridge, type RecordingBridge } from "../test/recordingBridge";
import { createCopy, PATH_COPIED_MS } from "./copy";
import { createDiskState, DISK_CLEAN } from "./diskState";
import { createSearchIndex, FALLBACK_STATUS } from "./searchIndex";

let bridge: RecordingBridge;
let toasts: string[];

beforeEach(() => {
  bridge = installRecordingBridge();
  toasts = [];
});

afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const status = (file_count: number): SearchIndexStatus => ({
  state: "ready",
  file_count,
  stale_count: 0,
  last_scan_time: 1,
  source: "index",
});

describe("the search index status", () => {
  it("says rebuilding while any rebuild of the folder runs, and the answer that arrives last is the status", async () => {
    const index = createSearchIndex();
    await Promise.all([index.reload("/w"), bridge.next("get_search_index_status").resolve(status(1))]);
    void index.rebuild("/w");
    void index.rebuild("/w");
    expect(index.store.get().rebuilding).toBe(true);
    const [first, second] = bridge.pending("rebuild_search_index");
    await second!.resolve(status(3));
    expect(index.store.get()).toEqual({ status: status(3), rebuilding: true });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await first!.reject("disk full");
    expect(index.store.get()).toEqual({ status: FALLBACK_STATUS, rebuilding: false });
  });

  it("drops answers about a folder that is no longer the root, and forgets the status without one", async () => {
    const index = createSearchIndex();
    void index.reload("/old");
    void index.rebuild("/old");
    void index.reload("/new");
    expect(index.store.get().rebuilding).toBe(false);
    await bridge.next("rebuild_search_index").resolve(status(9));
    await bridge.pending("get_search_index_status")[0]!.resolve(status(8));
    expect(index.store.get().status).toBeNull();
    await bridge.next("get_search_index_status").resolve(status(2));
    expect(index.store.get().status).toEqual(status(2));
    await index.reload(null);
    expect(index.store.get()).toEqual({ status: null, rebuilding: false });
  });
});

describe("the conflict question", () => {
  it("is asked once for two askers, who both get the one answer, and goes with it", async () => {
    const disk = createDiskState();
    const first = disk.askConflict("a.md");
    const second = disk.askConflict("b.md");
    expect(disk.store.get().question?.name).toBe("a.md");
    disk.store.get().question!.answer("mine");
    expect(await Promise.all([first, second])).toEqual(["mine", "mine"]);
    expect(disk.store.get().question).toBeNull();
    // The next asker gets a question of its own.
    void disk.askConflict("c.md");
    expect(disk.store.get().question?.name).toBe("c.md");
  });

  it("keeps the status object while what it says stays the same, so the toolbar does not draw again", () => {
    const disk = createDiskState();
    const told = vi.fn();
    disk.store.subscribe(told);
    disk.setStatus({ ...DISK_CLEAN });
    expect([disk.store.get().status, told.mock.calls.length]).toEqual([DISK_CLEAN, 0]);
    disk.setStatus({ ...DISK_CLEAN, missing: true });
    expect([disk.store.get().status.missing, told.mock.calls.length]).toEqual([true, 1]);
  });
});

describe("copying", () => {
  const clipboard = { writeText: vi.fn(async (_: string) => undefined) };
  beforeEach(() => {
    clipboard.writeText.mockClear();
    Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
  });

  it("marks the path copied until 2,000 ms after the latest copy", async () => {
    vi.useFakeTimers();
    const copy = createCopy({
      showToast: (m) => toasts.push(m),
      editor: { now: () => ({ openDocument: null }), currentText: () => "" },
    });
    await copy.copyPath("/w/a.md");
    vi.advanceTimersByTime(PATH_COPIED_MS - 500);
    await copy.copyPath("/w/b.md");
    vi.advanceTimersByTime(PATH_COPIED_MS - 1);
    expect(copy.store.get().pathCopied).toBe(true);
    vi.advanceTimersByTime(1);
    expect(copy.store.get().pathCopied).toBe(false);
    expect(clipboard.writeText.mock.calls).toEqual([["/w/a.md"], ["/w/b.md"]]);
    expect(toasts).toEqual(["パスをクリップボードにコピーしました", "パスをクリップボードにコピーしました"]);
  });

  it.each([
    { open: false, format: "markdown" as const, written: null, toast: "ファイルを開いてから本文をコピーしてください" },
    { open: true, format: "markdown" as const, written: "# T\n**b**", toast: "本文をMarkdownでコピーしました" },
    { open: true, format: "plain" as const, written: "T\nb", toast: "本文をプレーンテキストでコピーしました" },
  ])("copies the text as $format with a document open: $open", async ({ open, format, written, toast }) => {
    const openDocument = open ? { path: "/w/a.md", name: "a.md" } : null;
    const copy = createCopy({
      showToast: (m) => toasts.push(m),
      editor: { now: () => ({ openDocument }), currentText: () => "# T\n**b**" },
    });
    await copy.copyText(format);
    expect(clipboard.writeText.mock.calls).toEqual(written === null ? [] : [[written]]);
    expect(toasts).toEqual([toast]);
  });
});
