import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { oneWithText, rightClick } from "../test/dom";
import { editorText, hasEditor } from "../test/editor";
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
import { keyDown, unmountAll, type RenderedPage } from "../test/renderPage";

let fixture: PageFixture;
let bridge: RecordingBridge;

beforeEach(() => {
  vi.useFakeTimers();
  fixture = setUpPage();
  bridge = fixture.bridge;
  bridge.respond("get_cli_args", () => ({ ok: null }));
  localStorage.setItem("autoSave", "false");
});

afterEach(async () => {
  await unmountAll();
  bridge.uninstall();
  vi.useRealTimers();
});

const answer: Answer = (page, cmd, value, args) => answerCall(page, bridge, cmd, value, args);
const sheet = (page: RenderedPage) => page.container.querySelector<HTMLElement>(".zen-wysiwyg-editor")!;
const zenLayout = (page: RenderedPage) => page.container.querySelector(".zen-layout");
/** What typing into the sheet does: its content changes, then the input event. */
const typeInSheet = (page: RenderedPage, html: string) =>
  page.step(() => {
    sheet(page).innerHTML = html;
    sheet(page).dispatchEvent(new Event("input", { bubbles: true }));
  });
const plainText = (page: RenderedPage) => (hasEditor(page.container) ? editorText(page.container) : undefined);

async function finishOpen(page: RenderedPage, path: string, text: string) {
  await page.step(() =>
    bridge
      .pending("read_file_with_stamp")
      .find((c) => c.args.path === path)!
      .resolve(stamped(text)),
  );
  await answer(page, "get_parent_path", "/w");
  await answer(page, "get_directory_compact", compact(listing("/w", ["a.md", "b.md"])));
}

async function withDocument(text: string): Promise<RenderedPage> {
  const page = await openRoot(bridge, ["a.md", "b.md"]);
  await page.step(() => treeRow(page, "a.md").click());
  await finishOpen(page, "/w/a.md", text);
  return page;
}

describe("zen mode", () => {
  it("starts only with an open document and draws nothing but its layout", async () => {
    const page = await openRoot(bridge, ["a.md"]);
    await page.step(() => keyDown({ key: "F10" }));
    expect([zenLayout(page), toastText(page)]).toEqual([null, "ファイルを開いてから集中モードを起動してください"]);
    await page.step(() => treeRow(page, "a.md").click());
    await finishOpen(page, "/w/a.md", "");
    await page.step(() => page.byTitle("集中執筆モードを起動 (F10)").click());
    expect(toastText(page)).toBe("集中執筆モードを起動しました (Esc で終了)");
    expect(zenLayout(page)?.className).toBe("zen-layout zen-theme-sepia zen-font-serif");
    expect(page.container.querySelector(".sidebar, .toolbar, .loading-overlay")).toBeNull();
    // The empty document shows the placeholder.
    expect([sheet(page).innerHTML, sheet(page).dataset.placeholder !== undefined]).toEqual(["", true]);

    await typeInSheet(page, "<p>word</p>");
    await page.step(() => page.byTitle("完全漆黒ナイトモード").click());
    await page.step(() => page.byTitle("モダンなゴシック体").click());
    expect(zenLayout(page)?.className).toBe("zen-layout zen-theme-midnight zen-font-sans");
    await page.step(() => keyDown({ key: "Escape" }));
    expect([zenLayout(page), toastText(page), plainText(page)]).toEqual([null, "通常モードに戻りました", "word"]);
    expect(page.container.querySelector(".unsaved-indicator")).not.toBeNull();
  });

  it("leaves the text untouched when nothing was typed, and converts the whole sheet on the first input", async () => {
    const page = await withDocument("* one\n* two");
    await page.step(() => keyDown({ key: "F10" }));
    expect(sheet(page).querySelectorAll("li")).toHaveLength(2);
    await page.step(() => page.byTitle("通常モードに戻る (Esc)").click());
    expect(plainText(page)).toBe("* one\n* two");

    await page.step(() => keyDown({ key: "F10" }));
    await page.step(() => sheet(page).querySelector("li")!.append(" more"));
    await page.step(() => sheet(page).dispatchEvent(new Event("input", { bubbles: true })));
    await page.step(() => keyDown({ key: "Escape" }));
    expect(plainText(page)).toBe("-   one more\n-   two");
  });

  it("round-trips a table, task boxes and strikethrough", async () => {
    const text = "| Task | Done |\n| --- | :-: |\n| write | ~~no~~ yes |\n\n- [x] draft\n- [ ] review";
    const page = await withDocument(text);
    await page.step(() => keyDown({ key: "F10" }));
    await page.step(() => sheet(page).dispatchEvent(new Event("input", { bubbles: true })));
    await page.step(() => keyDown({ key: "Escape" }));
    expect(plainText(page)).toBe("| Task | Done |\n| --- | :-: |\n| write | ~~no~~ yes |\n\n-   [x] draft\n-   [ ] review");
  });

  it("refills the sheet with every loaded document, even within the input guard, so input never crosses documents", async () => {
    const page = await withDocument("alpha");
    await page.step(() => keyDown({ key: "F10" }));
    await typeInSheet(page, "<p>alpha edited</p>");
    confirmDiscard();
    await page.step(() => bridge.emit("open-file-event", "/w/b.md"));
    // While the next document loads, the sheet takes no input.
    expect(sheet(page).getAttribute("contenteditable")).toBe("false");
    await finishOpen(page, "/w/b.md", "# beta");
    expect(sheet(page).innerHTML).toBe("<h1>beta</h1>\n");
    expect(sheet(page).getAttribute("contenteditable")).toBe("true");

    await typeInSheet(page, "<h1>beta</h1><p>more</p>");
    await page.step(() => keyDown({ key: "Escape" }));
    expect([page.container.querySelector(".breadcrumb-item.current")?.textContent, plainText(page)]).toEqual(["b.md", "# beta\n\nmore"]);
  });

  it("reloads the sheet after an outside change of the open document", async () => {
    const page = await withDocument("alpha");
    await page.step(() => keyDown({ key: "F10" }));
    fileChangedOnDisk(bridge, "phone");
    await page.step(() => bridge.emit("file-changed-externally", "/w/a.md"));
    await answer(page, "read_file_with_stamp", stamped("**from the phone**", "phone"));
    expect(sheet(page).innerHTML).toBe("<p><strong>from the phone</strong></p>\n");
  });

  it("saves with the shortcut, without the overlay", async () => {
    const page = await withDocument("alpha");
    await page.step(() => keyDown({ key: "F10" }));
    await typeInSheet(page, "<p>alpha <em>zen</em></p>");
    await page.step(() => keyDown({ key: "s", ctrlKey: true }));
    expect(page.container.querySelector(".loading-overlay")).toBeNull();
    await answer(page, "write_file_content", "s2", { path: "/w/a.md", content: "alpha _zen_", expectedStamp: "stamp of alpha" });
    expect(toastText(page)).toBe("ファイルを保存しました");
  });

  it("pastes the clipboard's text, read by the native side, as plain text; a clipboard that cannot be read is said so", async () => {
    const page = await withDocument("alpha");
    await page.step(() => keyDown({ key: "F10" }));
    // jsdom edits nothing itself: the sheet's editing command is recorded, and the sheet changes as WebKit's would.
    const execCommand = vi.fn((command: string, _ui?: boolean, value?: string) => {
      if (command === "insertText") sheet(page).firstElementChild!.append(value!);
      return true;
    });
    Object.defineProperty(document, "execCommand", { value: execCommand, configurable: true });
    const paste = async () => {
      await page.step(() => rightClick(sheet(page)));
      await page.step(() => oneWithText(page.container, ".editor-context-menu button", "ペースト").click());
    };

    await paste();
    await answer(page, "read_clipboard_text", " <b>pasted</b>", {});
    expect(execCommand).toHaveBeenCalledWith("insertText", false, " <b>pasted</b>");
    await page.step(() => keyDown({ key: "Escape" }));
    expect(plainText(page)).toBe("alpha <b>pasted</b>");

    await page.step(() => keyDown({ key: "F10" }));
    execCommand.mockClear();
    await paste();
    await answer(page, "read_clipboard_text", null);
    await paste();
    await page.step(() => bridge.next("read_clipboard_text").reject("no clipboard is available in this process"));
    expect(execCommand).not.toHaveBeenCalled();
    expect(toastText(page)).toBe("クリップボードを読み取れませんでした: no clipboard is available in this process");
  });
});

function confirmDiscard() {
  vi.mocked(window.confirm).mockReturnValueOnce(false).mockReturnValueOnce(true);
}
