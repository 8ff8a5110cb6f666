import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { previewHtml } from "../editing/markdown";
import { oneWithText, rightClick } from "../test/dom";
import { editorSelection, editorText, editorView, pressInEditor, selectInEditor, setEditorText, textDrawn } from "../test/editor";
import { answer, openDocument, setUpPage, toastText, type PageFixture } from "../test/pageFixture";
import { unmountAll, type RenderedPage } from "../test/renderPage";

vi.mock("../state/documents", async () => ({ useDocuments: (await import("../test/documentsDouble")).useDocumentsDouble }));

let fixture: PageFixture;
let clipboard: { writeText: ReturnType<typeof vi.fn>; readText: ReturnType<typeof vi.fn> };

beforeEach(() => {
  fixture = setUpPage();
  clipboard = { writeText: vi.fn(async () => undefined), readText: vi.fn(async () => "") };
  Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
});

afterEach(async () => {
  await unmountAll();
  fixture.bridge.uninstall();
});

const preview = (page: RenderedPage) => page.container.querySelector<HTMLElement>(".preview-wrapper")!;
const unsaved = (page: RenderedPage) => page.container.querySelector(".unsaved-indicator")?.textContent ?? null;

describe("plain editor", () => {
  it("is the element the page names, with its placeholder", async () => {
    const page = await openDocument(fixture.bridge, "");
    const content = editorView(page.container).contentDOM;
    expect(content.classList.contains("markdown-textarea")).toBe(true);
    expect(page.container.querySelector(".cm-placeholder")?.textContent).toBe("マークダウンで文章を入力...");
  });

  it("continues a list on Enter, clears the saved mark and puts the caret after the new marker", async () => {
    const page = await openDocument(fixture.bridge, "- [x] done");
    expect(unsaved(page)).toBeNull();
    selectInEditor(page.container, 10);
    let enter!: KeyboardEvent;
    await page.step(() => (enter = pressInEditor(page.container, { key: "Enter" })));
    expect(enter.defaultPrevented).toBe(true);
    expect(editorText(page.container)).toBe("- [x] done\n- [x] ");
    expect(unsaved(page)).toBe("未保存");
    expect(editorSelection(page.container)).toEqual([17, 17]);
  });

  it.each([
    ["Enter", { key: "Enter" }, "- one\n\ntwo", "- one\n\n\ntwo", [8, 8]],
    ["Shift+Enter", { key: "Enter", shiftKey: true }, "- one", "- one\n", [6, 6]],
  ])("makes %s a plain line break where no list continues, carrying no indent", async (_, init, text, expected, caret) => {
    const page = await openDocument(fixture.bridge, text);
    selectInEditor(page.container, text.length === 5 ? 5 : 7);
    await page.step(() => pressInEditor(page.container, init));
    expect([editorText(page.container), editorSelection(page.container)]).toEqual([expected, caret]);
  });

  it("types a key made before a click elsewhere into the editor, even when it arrives after the click", async () => {
    const page = await openDocument(fixture.bridge, "draft");
    const view = editorView(page.container);
    selectInEditor(page.container, 5);
    view.focus();
    // Made while the editor had the focus, handed over after the click that took it away.
    const late = new KeyboardEvent("keydown", { key: "s", bubbles: true, cancelable: true });
    const after = () => new KeyboardEvent("keydown", { key: "x", bubbles: true, cancelable: true });
    const row = page.container.querySelector<HTMLElement>(".toolbar")!;
    await page.step(() => row.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    view.contentDOM.blur();
    await page.step(() => document.body.dispatchEvent(late));
    const typedAfter = after();
    await page.step(() => document.body.dispatchEvent(typedAfter));
    expect([editorText(page.container), late.defaultPrevented, typedAfter.defaultPrevented]).toEqual(["drafts", true, false]);
  });

  it.each([
    ["Enter confirming an input method's conversion", { key: "Enter", isComposing: true }],
    ["Enter ending a conversion in WebKit", { key: "Enter", keyCode: 229 }],
    ["another key", { key: "a" }],
  ])("leaves %s to the editor's input", async (_, init) => {
    const page = await openDocument(fixture.bridge, "- item");
    selectInEditor(page.container, 6);
    let event!: KeyboardEvent;
    await page.step(() => (event = pressInEditor(page.container, init)));
    expect([event.defaultPrevented, editorText(page.container), unsaved(page)]).toEqual([false, "- item", null]);
  });

  it("switches between edit, split and preview", async () => {
    const page = await openDocument(fixture.bridge, "text");
    const panes = () => [...page.container.querySelectorAll(".workspace-panes > div")].map((e) => e.className);
    expect(panes()).toEqual(["workspace-pane editor-pane", "split-resizer", "workspace-pane preview-pane"]);
    await page.step(() => page.byTitle("編集モード").click());
    expect(panes()).toEqual(["workspace-pane editor-pane"]);
    await page.step(() => page.byTitle("プレビューモード").click());
    expect(panes()).toEqual(["workspace-pane preview-pane"]);
    expect(page.byTitle("プレビューモード").className).toBe("btn-group-item active");
  });
});

it("dragging the divider sets the split between 20% and 80%", async () => {
  const page = await openDocument(fixture.bridge, "text");
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(new DOMRect(100, 0, 800, 600));
  const pointer = (type: string, clientX: number) => window.dispatchEvent(new MouseEvent(type, { clientX }));
  const editorPane = () => page.container.querySelector<HTMLElement>(".editor-pane")!.style.flexBasis;
  await page.step(() =>
    page.container.querySelector(".split-resizer")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, clientX: 500 })),
  );
  expect(document.body.style.cursor).toBe("col-resize");
  await page.step(() => pointer("mousemove", 300));
  expect(editorPane()).toBe("25%");
  await page.step(() => pointer("mousemove", 0));
  expect(editorPane()).toBe("20%");
  await page.step(() => pointer("mousemove", 5000));
  expect(editorPane()).toBe("80%");
  await page.step(() => pointer("mouseup", 5000));
  expect(document.body.style.cursor).toBe("default");
  await page.step(() => pointer("mousemove", 500));
  expect(editorPane()).toBe("80%");
});

describe("preview", () => {
  it("shows the title, wraps tables and drops scripts", async () => {
    const text = "| a | b |\n|---|---|\n| 1 | 2 |\n\n<script>window.hit = 1</script>\n\n<img src=x onerror=alert(1)>";
    const page = await openDocument(fixture.bridge, text, "report.md");
    const shown = preview(page);
    expect(shown.querySelector("h1.preview-title")?.textContent).toBe("report");
    expect(shown.querySelector(".table-wrapper > table td")?.textContent).toBe("1");
    expect(shown.querySelector("script")).toBeNull();
    expect(shown.innerHTML).not.toContain("onerror");
  });

  it("follows typing", async () => {
    const page = await openDocument(fixture.bridge, "# One\n\npara");
    await page.step(() => setEditorText(page.container, "# One\n\npara\n\n## Two"));
    await page.step(() => textDrawn(page.container));
    expect([...preview(page).querySelectorAll("h1, h2")].map((h) => h.textContent)).toEqual(["note", "One", "Two"]);
  });

  it("draws a long document a slice at a time, then redraws only the block an edit changed", async () => {
    const text = Array.from({ length: 60 }, (_, i) => `## Part ${i}\n\nsee [ref] in ${i}`).join("\n\n");
    // Every reading of the clock is a millisecond later: a slice holds a few blocks.
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => (clock += 1));
    const page = await openDocument(fixture.bridge, text);
    const blocks = () => [...preview(page).querySelectorAll(".preview-block")];
    const drawnAs = async (expected: string) => {
      await vi.waitFor(
        () =>
          expect(
            blocks()
              .map((b) => b.innerHTML)
              .join(""),
          ).toBe(expected),
        { timeout: 10000 },
      );
    };
    expect(blocks().length).toBeLessThan(120);
    await drawnAs(previewHtml(text));

    const before = blocks();
    const edited = `${text.replace("see [ref] in 30", "see [ref] in thirty")}\n\n[ref]: https://x.test/ref`;
    await page.step(() => setEditorText(page.container, edited));
    await page.step(() => textDrawn(page.container));
    await drawnAs(previewHtml(edited));
    // Only the edited block and the one before the new definition are new elements; the definition
    // reaches every block that refers to it in place.
    const after = blocks();
    expect(before.flatMap((block, i) => (after[i] === block ? [] : [i]))).toEqual([61, 119]);
    expect(after[61]!.querySelector("a")?.getAttribute("href")).toBe("https://x.test/ref");
  }, 30000);

  it("hands web links to the opener and never moves the page", async () => {
    const text = "[site](https://example.test/a) [mail](mailto:ann@example.test) [local](other.md) [x](javascript:alert(1))";
    const page = await openDocument(fixture.bridge, text);
    const click = (label: string) => {
      const event = new MouseEvent("click", { bubbles: true, cancelable: true });
      oneWithText(preview(page), "a", label).dispatchEvent(event);
      return event.defaultPrevented;
    };
    const opened = () => fixture.bridge.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args);
    expect([click("site"), click("mail"), click("local"), click("x")]).toEqual([true, true, true, true]);
    expect(opened()).toEqual([{ url: "https://example.test/a" }, { url: "mailto:ann@example.test" }]);
  });

  it("keeps any element carrying a link from moving the page", async () => {
    const page = await openDocument(fixture.bridge, "text");
    // The sanitiser leaves no such element; the guard does not count on it.
    const block = preview(page).querySelector(".preview-block")!;
    block.insertAdjacentHTML(
      "beforeend",
      '<math href="other.md"><mi id="formula">x</mi></math><svg><g><text id="shape" xlink:href="other.md">y</text></g></svg><p id="plain">z</p>',
    );
    const click = (id: string, type = "click") => {
      const event = new MouseEvent(type, { bubbles: true, cancelable: true, button: type === "auxclick" ? 1 : 0 });
      block.querySelector(`#${id}`)!.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect([click("formula"), click("shape"), click("formula", "auxclick"), click("plain")]).toEqual([true, true, true, false]);
    expect(fixture.bridge.calls.filter((c) => c.cmd === "plugin:opener|open_url")).toEqual([]);
  });
});

describe("toolbar", () => {
  it("copies the text as post text, as plain text and as it is", async () => {
    const page = await openDocument(fixture.bridge, "# 見出し\n- **項目**\n> 引用");
    await page.step(() => page.byTitle("本文をXなどに貼りやすい投稿向けテキストに変換してコピー").click());
    expect(toastText(page)).toBe("本文を投稿向けテキストでコピーしました");
    await page.step(() => page.byTitle("本文をプレーンテキストでコピー").click());
    await page.step(() => page.byTitle("本文をMarkdownのままコピー").click());
    expect(clipboard.writeText.mock.calls).toEqual([
      ["【見出し】\n・項目\n「引用」"],
      ["見出し\n項目\n引用"],
      ["# 見出し\n- **項目**\n> 引用"],
    ]);
  });

  it("reports a failing clipboard", async () => {
    const page = await openDocument(fixture.bridge, "x");
    clipboard.writeText.mockRejectedValue(new Error("denied"));
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await page.step(() => page.byTitle("本文をMarkdownのままコピー").click());
    expect(toastText(page)).toBe("本文コピーに失敗しました");
    // A failed path copy shows nothing and leaves the copy button as it was.
    await page.step(() => page.byTitle("フルパスをコピー").click());
    expect(toastText(page)).toBe("本文コピーに失敗しました");
    expect(console.error).toHaveBeenCalledWith("Failed to copy path to clipboard:", expect.any(Error));
  });

  it("copies the path and shows the check mark for two seconds", async () => {
    const page = await openDocument(fixture.bridge, "x", "plan.md");
    vi.useFakeTimers();
    try {
      await page.step(() => page.byTitle("フルパスをコピー").click());
      expect(clipboard.writeText).toHaveBeenCalledWith("/w/plan.md");
      expect(toastText(page)).toBe("パスをクリップボードにコピーしました");
      expect(page.byTitle("コピーしました！")).toBeTruthy();
      await page.step(() => vi.advanceTimersByTime(2000));
      expect(page.byTitle("フルパスをコピー")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows the document's folder in the file manager and opens a terminal there", async () => {
    const page = await openDocument(fixture.bridge, "x", "plan.md");
    await page.step(() => page.byTitle("親フォルダをターミナルで開く").click());
    await answer(page, fixture.bridge, "open_in_terminal", null, { dirPath: "/w" });
    expect(toastText(page)).toBe("ターミナルを起動しました");
    await page.step(() => page.byTitle("Finderで表示").click());
    await answer(page, fixture.bridge, "reveal_in_folder", null, { path: "/w/plan.md" });
  });
});

describe("editor context menu", () => {
  async function openMenu(page: RenderedPage, start: number, end: number) {
    selectInEditor(page.container, start, end);
    await page.step(() => rightClick(editorView(page.container).contentDOM, 100, 120));
    return (label: string) => page.step(() => oneWithText(page.container, ".editor-context-menu button", label).click());
  }

  it("cuts the selection to the clipboard, then removes it", async () => {
    const page = await openDocument(fixture.bridge, "keep cut keep");
    const choose = await openMenu(page, 4, 8);
    await choose("カット");
    expect(clipboard.writeText).toHaveBeenCalledWith(" cut");
    expect(editorText(page.container)).toBe("keep keep");
    expect(unsaved(page)).toBe("未保存");
    expect(page.container.querySelector(".editor-context-menu")).toBeNull();
  });

  it("keeps the text when the clipboard refuses a cut", async () => {
    const page = await openDocument(fixture.bridge, "keep cut keep");
    clipboard.writeText.mockRejectedValue(new Error("denied"));
    const choose = await openMenu(page, 4, 8);
    await choose("カット");
    expect([editorText(page.container), unsaved(page)]).toEqual(["keep cut keep", null]);
  });

  it("pastes the clipboard's text, read by the native side, over the selection and places the caret after it", async () => {
    const page = await openDocument(fixture.bridge, "a XX b");
    const choose = await openMenu(page, 2, 4);
    await choose("ペースト");
    await answer(page, fixture.bridge, "read_clipboard_text", "日本語", {});
    expect([editorText(page.container), editorSelection(page.container)]).toEqual(["a 日本語 b", [5, 5]]);
    expect(clipboard.readText).not.toHaveBeenCalled();
  });

  it("pastes nothing from a clipboard without text, and says when the clipboard cannot be read", async () => {
    const page = await openDocument(fixture.bridge, "a XX b");
    let choose = await openMenu(page, 2, 4);
    await choose("ペースト");
    await answer(page, fixture.bridge, "read_clipboard_text", null);
    choose = await openMenu(page, 2, 4);
    await choose("ペースト");
    await page.step(() => fixture.bridge.next("read_clipboard_text").reject("no clipboard is available in this process"));
    expect([editorText(page.container), unsaved(page)]).toEqual(["a XX b", null]);
    expect(toastText(page)).toBe("クリップボードを読み取れませんでした: no clipboard is available in this process");
  });
});
