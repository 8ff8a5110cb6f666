import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../bridge";
import type { Events, FileStampCheck } from "../generated/bridge";
import { App } from "../App";
import { oneWithText } from "../test/dom";
import { editorLocked, editorText, setEditorText } from "../test/editor";
import {
  compact,
  answer as answerCall,
  type Answer,
  listing,
  openRoot,
  setUpPage,
  stamped,
  toastText,
  treeRow,
  type PageFixture,
} from "../test/pageFixture";
import type { RecordedCall, RecordingBridge } from "../test/recordingBridge";
import { keyDown, renderPage, unmountAll, type RenderedPage } from "../test/renderPage";
import { AUTO_SAVE_MS, DISK_CHECK_MS, OUTSIDE_CHANGE_LOADED, REMOTE_CHANGE_LOADED } from "./documents";
import { TOAST_MS } from "./toast";

// The settings dialog is drawn elsewhere; here it is only its bilingual check box and its closing button.
vi.mock("../components/SettingsDialog", async () => {
  const { useShell } = await import("./shell");
  function SettingsDialog({ open, onClose }: { open: boolean; onClose(): void }) {
    const { settings, updateSetting } = useShell();
    if (!open) return null;
    return (
      <>
        <input
          type="checkbox"
          className="settings-bilingual"
          checked={settings.bilingualMode}
          onChange={(event) => updateSetting("bilingualMode", event.target.checked)}
        />
        <button type="button" className="settings-close" onClick={onClose}>
          設定を閉じる
        </button>
      </>
    );
  }
  return { SettingsDialog };
});
// The update check's restart, reached through the footer's update button.
vi.mock("./updateCheck", async (original) => {
  const { createStore } = await import("./store");
  return {
    ...(await original<typeof import("./updateCheck")>()),
    createUpdateCheck: ({ restart }: { restart(): Promise<boolean> }) => ({
      store: createStore({ checking: false }),
      check: () => void restart(),
    }),
  };
});

const API_KEY = "AIza-test";
let fixture: PageFixture;
let bridge: RecordingBridge;
/** What the confirmation box answers, in order; it throws when asked more than this. */
let confirmAnswers: boolean[];

beforeEach(() => {
  vi.useFakeTimers();
  fixture = setUpPage();
  bridge = fixture.bridge;
  bridge.respond("get_cli_args", () => ({ ok: null }));
  bridge.respond("read_secret", (args) => ({ ok: args.name === "geminiApiKey" ? API_KEY : "0123456789abcdef".repeat(3) }));
  confirmAnswers = [];
  vi.mocked(window.confirm).mockImplementation((question) => {
    fixture.confirmations.push(String(question));
    const next = confirmAnswers.shift();
    if (next === undefined) throw new Error(`unexpected question: ${question}`);
    return next;
  });
});

afterEach(async () => {
  await unmountAll();
  bridge.uninstall();
  vi.useRealTimers();
});

const answer: Answer = (page, cmd, value, args) => answerCall(page, bridge, cmd, value, args);
const shownText = (page: RenderedPage) => editorText(page.container);
const locked = (page: RenderedPage) => editorLocked(page.container);
const shownName = (page: RenderedPage) => page.container.querySelector(".breadcrumb-item.current")?.textContent ?? null;
const unsaved = (page: RenderedPage) => page.container.querySelector(".unsaved-indicator") !== null;
const overlay = (page: RenderedPage) => page.container.querySelector(".loading-text")?.textContent ?? null;
const writes = () =>
  bridge.calls.filter(
    (c): c is RecordedCall<"write_file_content" | "write_bilingual_file"> =>
      c.cmd === "write_file_content" || c.cmd === "write_bilingual_file",
  );
const wait = (page: RenderedPage, ms: number) => page.step(() => vi.advanceTimersByTimeAsync(ms));

const WORKSPACE = ["docs/", "a.md", "b.md"];

/** Answers the read of path and the listing of its folder, in that order. */
async function finishOpen(page: RenderedPage, path: string, text: string, folder = "/w", names = WORKSPACE) {
  const read = bridge.pending("read_file_with_stamp").find((c) => c.args.path === path);
  if (!read) throw new Error(`no pending read of ${path}`);
  await page.step(() => read.resolve(stamped(text)));
  await answer(page, "get_parent_path", folder, { filePath: path });
  await answer(page, "get_directory_compact", compact(listing(folder, names)), { dirPath: folder });
}

/** The page with "/w" as root folder and, when given, a.md open with this text. */
async function start(text?: string, settings: Record<string, string> = {}): Promise<RenderedPage> {
  for (const [key, value] of Object.entries(settings)) localStorage.setItem(key, value);
  const page = await openRoot(bridge, WORKSPACE);
  if (text !== undefined) {
    await page.step(() => treeRow(page, "a.md").click());
    await finishOpen(page, "/w/a.md", text);
  }
  return page;
}

const emit = <K extends keyof Events>(page: RenderedPage, name: K, payload: Events[K]) => page.step(() => bridge.emit(name, payload));
const type = (page: RenderedPage, text: string) => page.step(() => setEditorText(page.container, text));
const saveKey = (page: RenderedPage) => page.step(() => keyDown({ key: "s", ctrlKey: true }));

describe("opening", () => {
  it("shows only the later of two opens whatever order their reads finish in", async () => {
    const page = await start("alpha");
    await emit(page, "open-file-event", "/w/b.md");
    expect([shownName(page), overlay(page), shownText(page)]).toEqual(["b.md", "ファイルを読み込んでいます...", "alpha"]);
    await emit(page, "open-file-event", "/w/docs/c.md");
    expect(shownName(page)).toBe("c.md");

    await finishOpen(page, "/w/docs/c.md", "gamma", "/w/docs", ["c.md"]);
    expect([shownName(page), shownText(page), overlay(page), unsaved(page)]).toEqual(["c.md", "gamma", null, false]);
    // The overtaken open's answer changes nothing and asks for nothing more.
    await page.step(() => bridge.next("read_file_with_stamp").resolve(stamped("beta")));
    expect([shownName(page), shownText(page)]).toEqual(["c.md", "gamma"]);
    expect(bridge.pending()).toEqual([]);
    // Inside the root folder: the root stays, the file's folder is listed and expanded.
    expect(treeRow(page, "docs").getAttribute("aria-expanded")).toBe("true");
    expect(page.container.querySelector(".sidebar-breadcrumb-item.current")?.textContent).toBe("w");
  });

  it("takes no keystroke while loading and writes nothing under the new path when saved meanwhile", async () => {
    const page = await start("alpha");
    await emit(page, "open-file-event", "/w/b.md");
    expect(locked(page)).toBe(true);
    await type(page, "typed into the old text");
    await saveKey(page);
    await emit(page, "menu-save-file", null);
    await wait(page, 5000);
    expect(writes()).toEqual([]);
    expect(shownText(page)).toBe("alpha");

    await finishOpen(page, "/w/b.md", "beta");
    expect([shownText(page), locked(page)]).toEqual(["beta", false]);
    await saveKey(page);
    expect(bridge.next("write_file_content").args).toEqual({ path: "/w/b.md", content: "beta", expectedStamp: "stamp of beta" });
  });

  it("restores the previous document, its unsaved mark and its English base when a read fails", async () => {
    const page = await start("alpha", { autoSave: "false", bilingualMode: "false" });
    await type(page, "alpha edited");
    confirmAnswers = [false, true];
    await emit(page, "open-file-event", "/w/b.md");
    expect(fixture.confirmations).toEqual(["「a.md」に未保存の変更があります。保存しますか？", "「a.md」の未保存の変更を破棄しますか？"]);
    await page.step(() => bridge.next("read_file_with_stamp").reject("No such file or directory (os error 2)"));
    expect(fixture.alerts).toEqual(["ファイルの読み込みに失敗しました: No such file or directory (os error 2)"]);
    expect([shownName(page), shownText(page), unsaved(page), overlay(page), locked(page)]).toEqual([
      "a.md",
      "alpha edited",
      true,
      null,
      false,
    ]);
    // The base is still a.md's own: switching to bilingual mode and back converts against it.
    await page.step(() => page.byTitle("原文編集モード (クリックで有効化)\nファイルのテキストをそのまま表示・保存").click());
    await answer(page, "convert_en_to_jp", "アルファ", { enContent: "alpha edited", engine: "sequoia", apiKey: API_KEY });
    await page.step(() => page.container.querySelector<HTMLElement>(".bilingual-toggle-badge")!.click());
    expect(bridge.next("convert_jp_to_en").args.existingEnContent).toBe("alpha edited");
  });

  it("a file directly in the filesystem root never makes it the root folder", async () => {
    const page = await start();
    await emit(page, "open-file-event", "/notes.md");
    await page.step(() => bridge.next("read_file_with_stamp").resolve(stamped("top")));
    await answer(page, "get_parent_path", "/");
    expect(bridge.pending()).toEqual([]);
    expect(toastText(page)).toBe("ファイルシステム全体は開けません。中のフォルダを選んでください");
    expect([shownName(page), shownText(page)]).toEqual(["notes.md", "top"]);
    expect(page.container.querySelector(".sidebar-breadcrumb-item.current")?.textContent).toBe("w");
  });

  it("makes the parent of a file outside the root folder the root, even when its path only shares a prefix", async () => {
    const page = await start();
    await emit(page, "open-file-event", "/w2/x.md");
    await finishOpen(page, "/w2/x.md", "x", "/w2", ["x.md"]);
    expect(page.container.querySelector(".sidebar-breadcrumb-item.current")?.textContent).toBe("w2");
    expect(treeRow(page, "x.md").classList.contains("active")).toBe(true);
  });

  it("marks the opened file seen at its listed time", async () => {
    await start("alpha");
    expect(JSON.parse(localStorage.getItem("seenModifiedByPath")!)).toEqual({ "/w/a.md": 1_700_000_000 });
  });
});

describe("unsaved edits before the text is replaced", () => {
  it("saves them first when auto-save is on, and stays when that save fails and they are kept", async () => {
    const page = await start("alpha");
    await type(page, "alpha edited");
    await emit(page, "open-file-event", "/w/b.md");
    expect(bridge.pending().map((c) => c.cmd)).toEqual(["write_file_content"]);
    await answer(page, "write_file_content", "s2", { path: "/w/a.md", content: "alpha edited", expectedStamp: "stamp of alpha" });
    await finishOpen(page, "/w/b.md", "beta");
    expect([shownName(page), shownText(page)]).toEqual(["b.md", "beta"]);

    await type(page, "beta edited");
    confirmAnswers = [false];
    await emit(page, "open-file-event", "/w/a.md");
    await page.step(() => bridge.next("write_file_content").reject("Read-only file system (os error 30)"));
    expect(fixture.alerts).toEqual(["保存に失敗しました: Read-only file system (os error 30)"]);
    expect(fixture.confirmations).toEqual(["「b.md」の未保存の変更を破棄しますか？"]);
    expect([shownName(page), shownText(page), unsaved(page)]).toEqual(["b.md", "beta edited", true]);
    expect(bridge.pending()).toEqual([]);
  });

  it("asks when auto-save is off: save, or keep the edits and stay", async () => {
    const page = await start("alpha", { autoSave: "false" });
    await type(page, "alpha edited");
    confirmAnswers = [false, false];
    await emit(page, "open-file-event", "/w/b.md");
    expect([shownName(page), shownText(page), bridge.pending()]).toEqual(["a.md", "alpha edited", []]);

    confirmAnswers = [true];
    await emit(page, "open-file-event", "/w/b.md");
    await answer(page, "write_file_content", "s2", { path: "/w/a.md", content: "alpha edited", expectedStamp: "stamp of alpha" });
    await finishOpen(page, "/w/b.md", "beta");
    expect([shownName(page), shownText(page)]).toEqual(["b.md", "beta"]);
  });

  it("closing the settings dialog saves first, then reads the document again in the mode now set", async () => {
    const page = await start("alpha");
    await type(page, "alpha edited");
    await page.step(() => page.byTitle("翻訳読み支援設定").click());
    await page.step(() => page.container.querySelector<HTMLElement>(".settings-close")!.click());
    await answer(page, "write_file_content", "s2", { path: "/w/a.md", content: "alpha edited", expectedStamp: "stamp of alpha" });
    expect(toastText(page)).toBe("設定を適用しました");
    expect(page.container.querySelector(".settings-close")).toBeNull();
    await finishOpen(page, "/w/a.md", "alpha edited");
    expect(unsaved(page)).toBe(false);
  });

  it("closing the settings dialog with the edits kept leaves the dialog open and reads nothing", async () => {
    const page = await start("alpha", { autoSave: "false" });
    await type(page, "alpha edited");
    await page.step(() => page.byTitle("翻訳読み支援設定").click());
    confirmAnswers = [false, false];
    await page.step(() => page.container.querySelector<HTMLElement>(".settings-close")!.click());
    expect(page.container.querySelector(".settings-close")).not.toBeNull();
    expect([bridge.pending(), shownText(page)]).toEqual([[], "alpha edited"]);
  });

  it("a restart saves first, and does not happen while the edits are kept", async () => {
    const page = await start("alpha", { autoSave: "false" });
    await type(page, "alpha edited");
    confirmAnswers = [false, false];
    await page.step(() => page.byTitle("Sparkleアップデートを確認").click());
    expect(bridge.commands()).not.toContain("plugin:process|restart");

    confirmAnswers = [true];
    await page.step(() => page.byTitle("Sparkleアップデートを確認").click());
    await answer(page, "write_file_content", "s2", { path: "/w/a.md", content: "alpha edited", expectedStamp: "stamp of alpha" });
    expect(bridge.next("plugin:process|restart").args).toEqual({});
  });
});

describe("closing the window", () => {
  /** The shell's close request as the page sees it: a beforeunload event; true when it was held back. */
  const closeRequest = async (page: RenderedPage) => {
    const event = new Event("beforeunload", { cancelable: true });
    await page.step(() => window.dispatchEvent(event));
    await wait(page, 0);
    return event.defaultPrevented;
  };

  it("goes ahead without unsaved edits", async () => {
    const page = await start("alpha");
    expect(await closeRequest(page)).toBe(false);
    expect(bridge.commands()).not.toContain("plugin:process|exit");
  });

  it("with unsaved edits is held back; they are saved (auto-save on) and then the application ends", async () => {
    const page = await start("alpha");
    await type(page, "alpha edited");
    expect(await closeRequest(page)).toBe(true);
    expect(bridge.pending().map((c) => c.cmd)).toEqual(["write_file_content"]);
    await answer(page, "write_file_content", "s2", { path: "/w/a.md", content: "alpha edited", expectedStamp: "stamp of alpha" });
    expect(bridge.next("plugin:process|exit").args).toEqual({ code: 0 });
  });

  it("with auto-save off asks; kept edits keep the window, given-up ones let it end", async () => {
    const page = await start("alpha", { autoSave: "false" });
    await type(page, "alpha edited");
    confirmAnswers = [false, false];
    expect(await closeRequest(page)).toBe(true);
    expect([bridge.pending(), shownText(page), unsaved(page)]).toEqual([[], "alpha edited", true]);

    confirmAnswers = [false, true];
    expect(await closeRequest(page)).toBe(true);
    expect(writes()).toEqual([]);
    expect(bridge.next("plugin:process|exit").args).toEqual({ code: 0 });
    expect(fixture.confirmations).toEqual([
      "「a.md」に未保存の変更があります。保存しますか？",
      "「a.md」の未保存の変更を破棄しますか？",
      "「a.md」に未保存の変更があります。保存しますか？",
      "「a.md」の未保存の変更を破棄しますか？",
    ]);
  });
});

describe("saving", () => {
  it("saves 1,500 ms after the last change and not before, and never while auto-save is off", async () => {
    const page = await start("alpha");
    await type(page, "a");
    await wait(page, 1000);
    await type(page, "ab");
    await wait(page, 1499);
    expect(writes()).toEqual([]);
    await wait(page, 1);
    await answer(page, "write_file_content", "s2", { path: "/w/a.md", content: "ab", expectedStamp: "stamp of alpha" });
    expect(unsaved(page)).toBe(false);
    // A silent save: no overlay, no toast, no index rebuild.
    expect([overlay(page), toastText(page)]).toEqual([null, null]);
    expect(bridge.commands()).not.toContain("rebuild_search_index");

    await page.unmount();
    const off = await start("alpha", { autoSave: "false" });
    await type(off, "changed");
    await wait(off, 10_000);
    expect(writes()).toHaveLength(1);
  });

  it("edits typed while a save runs keep the unsaved mark and are saved by the next one", async () => {
    const page = await start("alpha");
    await type(page, "one");
    await wait(page, 1500);
    await type(page, "one two");
    await answer(page, "write_file_content", "s2", { content: "one", path: "/w/a.md", expectedStamp: "stamp of alpha" });
    expect(unsaved(page)).toBe(true);
    await wait(page, 1500);
    await answer(page, "write_file_content", "s3", { content: "one two", path: "/w/a.md", expectedStamp: "s2" });
    expect(unsaved(page)).toBe(false);
  });

  it("runs saves one after another, so the text of the later one stays", async () => {
    const page = await start("alpha", { autoSave: "false" });
    await type(page, "first");
    await saveKey(page);
    await type(page, "second");
    await saveKey(page);
    expect(bridge.pending("write_file_content").map((c) => c.args.content)).toEqual(["first"]);
    await answer(page, "write_file_content", null);
    expect(bridge.pending("write_file_content").map((c) => c.args.content)).toEqual(["second"]);
    await answer(page, "write_file_content", null);
    expect([unsaved(page), toastText(page)]).toEqual([false, "ファイルを保存しました"]);
    expect(bridge.commands()).toContain("rebuild_search_index");
  });

  it("a failed write keeps the unsaved mark: an alert for a manual save, the console for auto-save", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const page = await start("alpha");
    await type(page, "edited");
    await saveKey(page);
    expect(overlay(page)).toBe("ファイルを保存しています...");
    await page.step(() => bridge.next("write_file_content").reject("Permission denied (os error 13)"));
    expect(fixture.alerts).toEqual(["保存に失敗しました: Permission denied (os error 13)"]);
    expect([unsaved(page), overlay(page)]).toEqual([true, null]);

    await wait(page, 1500);
    await page.step(() => bridge.next("write_file_content").reject("Permission denied (os error 13)"));
    expect(error).toHaveBeenCalledWith("Auto-save failed:", new BridgeError("Permission denied (os error 13)"));
    expect([fixture.alerts.length, unsaved(page)]).toEqual([1, true]);
  });

  it("marks the saved file seen now and reloads the recent list", async () => {
    vi.setSystemTime(new Date(1_800_000_000_500));
    const page = await start("alpha");
    await type(page, "edited");
    const recentLoads = bridge.commands().filter((c) => c === "get_recent_files").length;
    await saveKey(page);
    await answer(page, "write_file_content", null);
    expect(JSON.parse(localStorage.getItem("seenModifiedByPath")!)).toEqual({ "/w/a.md": 1_800_000_000 });
    expect(bridge.commands().filter((c) => c === "get_recent_files")).toHaveLength(recentLoads + 1);
  });
});

describe("bilingual mode", () => {
  const BILINGUAL = { bilingualMode: "true", translationEngine: "gemini" };
  const ENGINE = { engine: "gemini", apiKey: API_KEY };
  const LOADING_BILINGUAL =
    "Appleオンデバイス翻訳エンジンでドキュメントを日英・英日翻訳しながら読み込んでいます。数秒〜数分かかる場合があります...";

  async function startBilingual(): Promise<RenderedPage> {
    const page = await start(undefined, BILINGUAL);
    await page.step(() => treeRow(page, "a.md").click());
    await page.step(() => bridge.next("read_file_with_stamp").resolve(stamped("Hello")));
    expect([overlay(page), toastText(page)]).toEqual([LOADING_BILINGUAL, "英日読み支援で読み込み中..."]);
    await answer(page, "convert_en_to_jp", "こんにちは", { enContent: "Hello", ...ENGINE });
    await answer(page, "get_parent_path", "/w");
    await answer(page, "get_directory_compact", compact(listing("/w", WORKSPACE)));
    return page;
  }

  it("saves through the checked native save and converts against the English it wrote", async () => {
    const page = await startBilingual();
    expect(shownText(page)).toBe("こんにちは");
    await type(page, "こんにちは世界");
    await saveKey(page);
    expect(overlay(page)).toBe("Appleオンデバイス翻訳エンジンでドキュメントを英語化して保存しています...");
    await answer(page, "write_bilingual_file", "s2", {
      path: "/w/a.md",
      jpContent: "こんにちは世界",
      ...ENGINE,
      expectedStamp: "stamp of Hello",
    });
    await answer(page, "read_file_with_stamp", stamped("Hello world", "s2"), { path: "/w/a.md" });
    expect([unsaved(page), toastText(page)]).toEqual([false, "ファイルを保存しました"]);
    expect(bridge.commands()).not.toContain("write_file_content");

    await page.step(() => page.container.querySelector<HTMLElement>(".bilingual-toggle-badge")!.click());
    expect(bridge.next("convert_jp_to_en").args).toEqual({
      jpContent: "こんにちは世界",
      existingEnContent: "Hello world",
      ...ENGINE,
    });
  });

  it("a refused bilingual save writes nothing, keeps the edits unsaved and the English base as it was", async () => {
    const page = await startBilingual();
    await type(page, "こんにちは世界");
    await saveKey(page);
    await page.step(() => bridge.next("write_bilingual_file").reject("Block [0] could not be translated into English: engine unavailable"));
    expect(fixture.alerts).toEqual(["保存に失敗しました: Block [0] could not be translated into English: engine unavailable"]);
    expect([unsaved(page), shownText(page)]).toEqual([true, "こんにちは世界"]);
    expect(bridge.commands()).not.toContain("write_file_content");
    await page.step(() => page.container.querySelector<HTMLElement>(".bilingual-toggle-badge")!.click());
    expect(bridge.next("convert_jp_to_en").args.existingEnContent).toBe("Hello");
  });

  it("switches in place without writing, keeping edits unsaved, and the next save writes the English shown", async () => {
    const page = await startBilingual();
    await type(page, "こんにちは!");
    const badge = () => page.container.querySelector<HTMLElement>(".bilingual-toggle-badge")!;
    expect([badge().textContent, badge().classList.contains("active")]).toEqual(["読み支援 ON", true]);
    await page.step(() => badge().click());
    expect([overlay(page), toastText(page), locked(page)]).toEqual(["表示を英語に翻訳しています...", "表示を英語に切り替え中...", true]);
    await answer(page, "convert_jp_to_en", "Hello!");
    expect([shownText(page), badge().textContent, toastText(page), unsaved(page)]).toEqual([
      "Hello!",
      "原文",
      "原文編集モードに切り替えました",
      true,
    ]);
    expect(localStorage.getItem("bilingualMode")).toBe("false");
    expect(writes()).toEqual([]);
    await saveKey(page);
    expect(bridge.next("write_file_content").args).toEqual({ path: "/w/a.md", content: "Hello!", expectedStamp: "stamp of Hello" });
  });

  it("an open that starts during a switch wins, and the switch's answer is dropped", async () => {
    const page = await startBilingual();
    await page.step(() => page.container.querySelector<HTMLElement>(".bilingual-toggle-badge")!.click());
    await emit(page, "open-file-event", "/w/b.md");
    await page.step(() => bridge.next("convert_jp_to_en").resolve("Hello"));
    expect([shownText(page), localStorage.getItem("bilingualMode")]).toEqual(["こんにちは", "true"]);
    await page.step(() => bridge.next("read_file_with_stamp").resolve(stamped("Bee")));
    await answer(page, "convert_en_to_jp", "ビー");
    await answer(page, "get_parent_path", "/w");
    await answer(page, "get_directory_compact", compact(listing("/w", WORKSPACE)));
    expect([shownName(page), shownText(page), overlay(page), fixture.alerts]).toEqual(["b.md", "ビー", null, []]);
  });

  it("a switch during an open drops the open and converts the document still shown", async () => {
    const page = await startBilingual();
    await emit(page, "open-file-event", "/w/b.md");
    expect(shownName(page)).toBe("b.md");
    await page.step(() => page.container.querySelector<HTMLElement>(".bilingual-toggle-badge")!.click());
    expect(shownName(page)).toBe("a.md");
    await page.step(() => bridge.next("read_file_with_stamp").resolve(stamped("Bee")));
    await answer(page, "convert_jp_to_en", "Hello", { jpContent: "こんにちは", existingEnContent: "Hello", ...ENGINE });
    expect([shownName(page), shownText(page), overlay(page), bridge.pending()]).toEqual(["a.md", "Hello", null, []]);
    await saveKey(page);
    expect(bridge.next("write_file_content").args).toEqual({ path: "/w/a.md", content: "Hello", expectedStamp: "stamp of Hello" });
  });

  it("a save after the settings changed the mode writes in the mode the text is shown in, then reopens in the new one", async () => {
    const page = await start("Plain text");
    await type(page, "Plain text edited");
    await page.step(() => page.byTitle("翻訳読み支援設定").click());
    await page.step(() => page.container.querySelector<HTMLElement>(".settings-bilingual")!.click());
    expect(localStorage.getItem("bilingualMode")).toBe("true");
    await wait(page, 1500);
    await answer(page, "write_file_content", "s2", { path: "/w/a.md", content: "Plain text edited", expectedStamp: "stamp of Plain text" });

    await page.step(() => page.container.querySelector<HTMLElement>(".settings-close")!.click());
    await page.step(() => bridge.next("read_file_with_stamp").resolve(stamped("Plain text edited")));
    expect(bridge.next("convert_en_to_jp").args.enContent).toBe("Plain text edited");
  });
});

describe("changes on disk", () => {
  const CHANGED = "The file changed on disk since it was read; nothing was written";
  const check = (state: FileStampCheck["state"], stamp: string, read_only = false): FileStampCheck => ({ state, stamp, read_only });
  const dialog = (page: RenderedPage) => page.container.querySelector(".conflict-modal")?.textContent ?? null;
  /** Clicks the dialog's button whose label (without its note) is label. */
  const choose = (page: RenderedPage, label: string) =>
    page.step(() => {
      const buttons = [...page.container.querySelectorAll<HTMLElement>(".conflict-modal button")];
      const button = buttons.find((b) => (b.querySelector(".conflict-choice-label") ?? b).textContent === label);
      if (!button) throw new Error(`no choice ${label}`);
      button.click();
    });
  const marker = (page: RenderedPage) => [...page.container.querySelectorAll(".disk-indicator")].map((m) => m.textContent);
  /** Lets the next check of the open document's file run and waits for it (answered by the test). */
  const nextCheck = async (page: RenderedPage) => {
    await wait(page, DISK_CHECK_MS);
    return bridge.next("check_file_stamp");
  };
  /** a.md open with "alpha", its checks answered by the test. */
  const startWatched = async (settings: Record<string, string> = {}) => {
    const page = await start("alpha", settings);
    bridge.respond("check_file_stamp", null);
    return page;
  };
  /** Edited, then a change on disk found by the check: the question is up. */
  const conflictOver = async (settings: Record<string, string> = {}) => {
    const page = await startWatched(settings);
    await type(page, "alpha edited");
    const call = await nextCheck(page);
    expect(call.args).toEqual({ path: "/w/a.md", stamp: "stamp of alpha" });
    await page.step(() => call.resolve(check("changed", "theirs")));
    expect(dialog(page)).toContain("「a.md」がディスク上で変更されました。エディタには未保存の変更があります。どちらを残しますか？");
    return page;
  };

  it("reloads the unedited document with a toast, saying which change it was; other files and touches change nothing", async () => {
    vi.setSystemTime(new Date(1_800_000_000_000));
    const page = await startWatched();
    await emit(page, "file-changed-externally", "/w/b.md");
    expect(bridge.pending()).toEqual([]);
    // The remote access server saved it.
    await emit(page, "file-changed-externally", "/w/a.md");
    await page.step(() => bridge.next("check_file_stamp").resolve(check("changed", "phone")));
    expect(overlay(page)).toBeNull();
    await answer(page, "read_file_with_stamp", stamped("alpha from the phone", "phone"), { path: "/w/a.md" });
    expect([shownText(page), unsaved(page), toastText(page)]).toEqual(["alpha from the phone", false, REMOTE_CHANGE_LOADED]);
    expect(JSON.parse(localStorage.getItem("seenModifiedByPath")!)).toEqual({ "/w/a.md": 1_800_000_000 });
    // Touched only: nothing is read.
    await page.step(() => vi.advanceTimersByTimeAsync(TOAST_MS));
    let call = await nextCheck(page);
    expect(call.args.stamp).toBe("phone");
    await page.step(() => call.resolve(check("unchanged", "phone, touched")));
    expect(bridge.pending()).toEqual([]);
    // Another program changed it.
    call = await nextCheck(page);
    expect(call.args.stamp).toBe("phone, touched");
    await page.step(() => call.resolve(check("changed", "agent")));
    await answer(page, "read_file_with_stamp", stamped("from an agent", "agent"));
    expect([shownText(page), toastText(page)]).toEqual(["from an agent", OUTSIDE_CHANGE_LOADED]);
    // The next save goes only over what was read.
    await type(page, "from an agent, edited");
    await saveKey(page);
    expect(bridge.next("write_file_content").args.expectedStamp).toBe("agent");
  });

  it("over unsaved edits, from a check or a remote save, drops neither side: each choice does what it says", async () => {
    // The file's text, read again; the editor's is given up.
    let page = await conflictOver();
    await choose(page, "外部の変更を読み込む");
    await answer(page, "read_file_with_stamp", stamped("theirs", "theirs"), { path: "/w/a.md" });
    expect([shownText(page), unsaved(page), dialog(page), toastText(page)]).toEqual(["theirs", false, null, OUTSIDE_CHANGE_LOADED]);
    expect(writes()).toEqual([]);
    await page.unmount();

    // The editor's text, written over exactly the change the person saw.
    page = await conflictOver();
    await choose(page, "自分の変更で上書き保存");
    await answer(page, "write_file_content", "mine", { path: "/w/a.md", content: "alpha edited", expectedStamp: "theirs" });
    expect([shownText(page), unsaved(page), dialog(page), toastText(page), marker(page)]).toEqual([
      "alpha edited",
      false,
      null,
      "ファイルを保存しました",
      [],
    ]);
    await page.unmount();

    // The editor's text into a new file beside it, which becomes the open document; the file keeps theirs.
    page = await conflictOver();
    await choose(page, "自分の変更を別名で保存");
    await page.step(() => bridge.next("write_file_content").reject(CHANGED));
    const copy = bridge.next("write_file_content");
    expect(copy.args).toEqual({ path: "/w/a (コピー 2).md", content: "alpha edited", expectedStamp: "absent" });
    await page.step(() => copy.resolve("copy"));
    expect(
      writes()
        .slice(-2)
        .map((c) => c.args.path),
    ).toEqual(["/w/a (コピー).md", "/w/a (コピー 2).md"]);
    expect([shownName(page), shownText(page), unsaved(page), toastText(page)]).toEqual([
      "a (コピー 2).md",
      "alpha edited",
      false,
      "「a (コピー 2).md」に保存しました",
    ]);
    await answer(page, "get_directory_entries", listing("/w", [...WORKSPACE, "a (コピー 2).md"]), { dirPath: "/w" });
    await page.unmount();

    // A remote save under the edits asks the same, with auto-save on as well as off.
    page = await startWatched({ autoSave: "false" });
    const written = writes().length;
    await type(page, "alpha edited");
    await emit(page, "file-changed-externally", "/w/a.md");
    await page.step(() => bridge.next("check_file_stamp").resolve(check("changed", "phone")));
    expect(dialog(page)).not.toBeNull();
    expect(writes()).toHaveLength(written);
  });

  it("deciding later keeps the edits unsaved, shows the change and writes nothing until the person chooses", async () => {
    const page = await conflictOver();
    await choose(page, "あとで決める");
    expect([dialog(page), marker(page), shownText(page), unsaved(page)]).toEqual([null, ["外部で変更あり"], "alpha edited", true]);
    await type(page, "alpha edited more");
    await wait(page, 10_000);
    expect([writes(), bridge.pending()]).toEqual([[], []]);
    // Saving, or the marker, asks again.
    await page.step(() => oneWithText(page.container, ".disk-indicator", "外部で変更あり").click());
    await choose(page, "自分の変更で上書き保存");
    expect(bridge.next("write_file_content").args).toEqual({ path: "/w/a.md", content: "alpha edited more", expectedStamp: "theirs" });
  });

  it("an auto-save refused over a change not yet seen asks instead, and a close with the question open stays", async () => {
    const page = await startWatched();
    await type(page, "alpha edited");
    // The check that came first found nothing; the change came after it.
    await page.step(async () => (await nextCheck(page)).resolve(check("unchanged", "stamp of alpha")));
    await wait(page, AUTO_SAVE_MS - DISK_CHECK_MS);
    await page.step(() => bridge.next("write_file_content").reject(CHANGED));
    await page.step(() => bridge.next("check_file_stamp").resolve(check("changed", "theirs")));
    expect(dialog(page)).not.toBeNull();

    const close = new Event("beforeunload", { cancelable: true });
    await page.step(() => window.dispatchEvent(close));
    await wait(page, 0);
    expect(close.defaultPrevented).toBe(true);
    await choose(page, "あとで決める");
    expect(bridge.commands()).not.toContain("plugin:process|exit");
    expect(shownText(page)).toBe("alpha edited");
  });

  it("a keystroke while the changed file is read is not overwritten: the person is asked", async () => {
    const page = await startWatched();
    const call = await nextCheck(page);
    await page.step(() => call.resolve(check("changed", "theirs")));
    await type(page, "alpha typed meanwhile");
    await answer(page, "read_file_with_stamp", stamped("theirs", "theirs"));
    expect([shownText(page), unsaved(page), dialog(page) !== null]).toEqual(["alpha typed meanwhile", true, true]);
  });

  it("a file deleted while open is reported and kept; only the person's own save makes it again", async () => {
    const page = await startWatched();
    await page.step(async () => (await nextCheck(page)).resolve(check("missing", "absent")));
    expect([toastText(page), marker(page), shownText(page)]).toEqual([
      "「a.md」はディスク上から削除されました。内容はエディタに残っています",
      ["削除済み"],
      "alpha",
    ]);
    // Checked again: still gone, said once.
    await page.step(async () => (await nextCheck(page)).resolve(check("unchanged", "absent")));
    await type(page, "alpha kept");
    await wait(page, 10_000);
    expect(writes()).toEqual([]);
    // Closing asks before the text goes.
    confirmAnswers = [false, false];
    const close = new Event("beforeunload", { cancelable: true });
    await page.step(() => window.dispatchEvent(close));
    await wait(page, 0);
    expect(fixture.confirmations).toEqual([
      "「a.md」はディスク上で削除されています。保存して作り直しますか？",
      "「a.md」はディスク上にありません。エディタの内容を破棄しますか？",
    ]);
    expect(close.defaultPrevented).toBe(true);

    await saveKey(page);
    await answer(page, "write_file_content", "made again", { path: "/w/a.md", content: "alpha kept", expectedStamp: "absent" });
    expect([marker(page), unsaved(page)]).toEqual([[], false]);
  });

  it("a read-only file is shown so, and its save is refused with the write's error", async () => {
    const page = await start(undefined, { autoSave: "false" });
    bridge.respond("check_file_stamp", null);
    await page.step(() => treeRow(page, "a.md").click());
    await answer(page, "read_file_with_stamp", stamped("alpha", "s1", true));
    await answer(page, "get_parent_path", "/w");
    await answer(page, "get_directory_compact", compact(listing("/w", WORKSPACE)));
    expect(marker(page)).toEqual(["読み取り専用"]);
    await type(page, "alpha edited");
    await saveKey(page);
    await page.step(() => bridge.next("write_file_content").reject("Permission denied (os error 13)"));
    expect([fixture.alerts, unsaved(page)]).toEqual([["保存に失敗しました: Permission denied (os error 13)"], true]);
    // Made writable again meanwhile.
    await page.step(async () => (await nextCheck(page)).resolve(check("unchanged", "s1", false)));
    expect(marker(page)).toEqual([]);
  });

  it("says once why auto-saves fail, and again only after one went through", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const page = await start("alpha");
    const failAutoSave = async (text: string) => {
      await type(page, text);
      await wait(page, AUTO_SAVE_MS);
      await page.step(() => bridge.next("write_file_content").reject("No space left on device (os error 28)"));
    };
    await failAutoSave("one");
    expect(toastText(page)).toBe("自動保存に失敗しました: No space left on device (os error 28)");
    await wait(page, TOAST_MS);
    await failAutoSave("two");
    expect(toastText(page)).toBeNull();
    await type(page, "three");
    await wait(page, AUTO_SAVE_MS);
    await answer(page, "write_file_content", "s3");
    await failAutoSave("four");
    expect(toastText(page)).toBe("自動保存に失敗しました: No space left on device (os error 28)");
    expect(unsaved(page)).toBe(true);
  });

  it("in bilingual mode the file's new English is shown converted, and becomes the base", async () => {
    const page = await start(undefined, { bilingualMode: "true" });
    bridge.respond("check_file_stamp", null);
    await page.step(() => treeRow(page, "a.md").click());
    await answer(page, "read_file_with_stamp", stamped("Hello"));
    await answer(page, "convert_en_to_jp", "こんにちは");
    await answer(page, "get_parent_path", "/w");
    await answer(page, "get_directory_compact", compact(listing("/w", WORKSPACE)));
    await page.step(async () => (await nextCheck(page)).resolve(check("changed", "theirs")));
    await answer(page, "read_file_with_stamp", stamped("Hello there", "theirs"));
    await answer(page, "convert_en_to_jp", "やあ", { enContent: "Hello there", engine: "sequoia", apiKey: API_KEY });
    expect([shownText(page), unsaved(page)]).toEqual(["やあ", false]);
    await page.step(() => page.container.querySelector<HTMLElement>(".bilingual-toggle-badge")!.click());
    expect(bridge.next("convert_jp_to_en").args.existingEnContent).toBe("Hello there");
  });
});

describe("dialogs, menu and the start-up argument", () => {
  it("the open-file dialog opens the chosen file; cancelling or failing changes nothing", async () => {
    const page = await start();
    await emit(page, "menu-open-file", null);
    await answer(page, "select_file_dialog", null);
    expect(bridge.pending()).toEqual([]);
    await emit(page, "menu-open-file", null);
    await page.step(() => bridge.next("select_file_dialog").reject("no portal"));
    expect(fixture.alerts).toEqual(["ファイルオープンダイアログのエラー: no portal"]);
    await page.step(() => keyDown({ key: "o", ctrlKey: true }));
    await answer(page, "select_file_dialog", "/w/b.md");
    await finishOpen(page, "/w/b.md", "beta");
    expect(shownName(page)).toBe("b.md");
  });

  it("the open-folder dialog makes the folder the root and says so", async () => {
    const page = await start();
    await emit(page, "menu-open-folder", null);
    await answer(page, "select_folder_dialog", "/w/docs");
    await answer(page, "get_directory_entries", listing("/w/docs", ["c.md"]));
    expect(toastText(page)).toBe("フォルダをルートとして開きました");
    await emit(page, "menu-open-folder", null);
    await page.step(() => bridge.next("select_folder_dialog").reject("no portal"));
    expect(fixture.alerts).toEqual(["フォルダオープンダイアログのエラー: no portal"]);
  });

  it.each([
    ["a folder becomes the root folder", { exists: true, path_type: "directory", resolved_path: "/w" }, "get_directory_entries", null],
    ["a file is opened", { exists: true, path_type: "file", resolved_path: "/w/a.md" }, "read_file_with_stamp", null],
    [
      "the filesystem root is refused",
      { exists: true, path_type: "filesystem_root", resolved_path: "/" },
      null,
      "ファイルシステム全体は開けません。中のフォルダを選んでください",
    ],
    ["a missing path is ignored", { exists: false, path_type: "none", resolved_path: "/w/gone" }, null, null],
  ])("start-up argument: %s", async (_name, report, next, toast) => {
    bridge.respond("get_cli_args", () => ({ ok: "gone" }));
    const page = await renderPage(<App />);
    await answer(page, "resolve_path_type", report, { inputPath: "gone", baseDir: "" });
    expect(bridge.pending().map((c) => c.cmd)).toEqual(next ? [next] : []);
    expect(toastText(page)).toBe(toast);
  });
});
