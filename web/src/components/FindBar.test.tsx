import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { oneWithText, pressKey, typeText } from "../test/dom";
import { editorSelection, editorText, editorView, selectInEditor, setEditorText, textDrawn } from "../test/editor";
import { openDocument, setUpPage, toastText, type PageFixture } from "../test/pageFixture";
import { keyDown, unmountAll, type RenderedPage } from "../test/renderPage";

vi.mock("../state/documents", async () => ({ useDocuments: (await import("../test/documentsDouble")).useDocumentsDouble }));

let fixture: PageFixture;

beforeEach(() => {
  fixture = setUpPage();
});

afterEach(async () => {
  await unmountAll();
  fixture.bridge.uninstall();
});

const DOCUMENT = "# 東京と İstanbul\nİstanbul は大都市。ISTANBUL も istanbul も。\n最後の行 straße";

const findInput = (page: RenderedPage) => page.container.querySelector<HTMLInputElement>(".file-find-input")!;
const count = (page: RenderedPage) => page.container.querySelector(".file-find-count")!;
const button = (page: RenderedPage, label: string) => oneWithText<HTMLButtonElement>(page.container, ".file-find-bar button", label);
const selection = (page: RenderedPage) => {
  const [from, to] = editorSelection(page.container);
  return editorText(page.container).slice(from, to);
};
const nextFrame = () => new Promise((done) => requestAnimationFrame(done));

async function openBar(page: RenderedPage) {
  await page.step(() => keyDown({ key: "f", ctrlKey: true }));
  await page.step(() => new Promise((done) => setTimeout(done, 0)));
}

async function search(page: RenderedPage, term: string, init: KeyboardEventInit = {}) {
  await page.step(() => typeText(findInput(page), term));
  await page.step(() => pressKey(findInput(page), { key: "Enter", ...init }));
  await page.step(nextFrame);
}

describe("find and replace", () => {
  it("finds case-insensitively, steps with wrap-around and selects each hit in the editor", async () => {
    const page = await openDocument(fixture.bridge, DOCUMENT);
    await openBar(page);
    expect(document.activeElement).toBe(findInput(page));
    expect(count(page).textContent).toBe("0/0");

    await page.step(() => typeText(findInput(page), "stanbul"));
    expect(count(page).textContent).toBe("未検索");
    await search(page, "stanbul");
    expect(count(page).textContent).toBe("1/4");
    expect(document.activeElement).toBe(editorView(page.container).contentDOM);
    // The first hit sits after "İ": its offsets are the text's own, not the lower-cased copy's.
    expect([editorSelection(page.container)[0], selection(page)]).toEqual([7, "stanbul"]);

    await page.step(() => page.byTitle("前の一致").click());
    await page.step(nextFrame);
    expect([count(page).textContent, selection(page)]).toEqual(["4/4", "stanbul"]);
    await page.step(() => page.byTitle("次の一致").click());
    await page.step(nextFrame);
    expect(count(page).textContent).toBe("1/4");

    await search(page, "stanbul", { shiftKey: true });
    expect(count(page).textContent).toBe("4/4");
  });

  it("replaces one hit and then all, leaving every other character as it was", async () => {
    const page = await openDocument(fixture.bridge, DOCUMENT);
    await openBar(page);
    await search(page, "İstanbul");
    // "İstanbul" lower-cases with a combining dot: plain "istanbul" is not the same word.
    expect(count(page).textContent).toBe("1/2");
    await page.step(() => typeText(page.container.querySelector<HTMLInputElement>(".file-replace-input")!, "イスタンブール"));
    await page.step(() => button(page, "置換").click());
    expect(editorText(page.container)).toBe("# 東京と イスタンブール\nİstanbul は大都市。ISTANBUL も istanbul も。\n最後の行 straße");
    expect(count(page).textContent).toBe("1/1");
    expect(page.container.querySelector(".unsaved-indicator")).not.toBeNull();

    await search(page, "STRASSE");
    expect(toastText(page)).toBe("一致する文字列がありません");
    expect(count(page).className).toBe("file-find-count empty");

    await search(page, "istanbul");
    expect(count(page).textContent).toBe("1/2");
    await page.step(() => button(page, "すべて置換").click());
    expect(editorText(page.container)).toBe(
      "# 東京と イスタンブール\nİstanbul は大都市。イスタンブール も イスタンブール も。\n最後の行 straße",
    );
    expect(toastText(page)).toBe("2件を置換しました");
    expect(count(page).textContent).toBe("0/0");
  });

  it("counts as not searched after the term is edited, with both replace buttons off", async () => {
    const page = await openDocument(fixture.bridge, "aaaa");
    await openBar(page);
    await search(page, "aa");
    expect(count(page).textContent).toBe("1/2");
    expect(button(page, "置換").disabled).toBe(false);
    await page.step(() => typeText(findInput(page), "aaa"));
    expect(count(page).textContent).toBe("未検索");
    expect([button(page, "置換").disabled, button(page, "すべて置換").disabled]).toEqual([true, true]);
  });

  it("after replacing the last of three hits the current hit is the new last one", async () => {
    const page = await openDocument(fixture.bridge, "x x x");
    await openBar(page);
    await search(page, "x");
    await page.step(() => page.byTitle("前の一致").click());
    expect(count(page).textContent).toBe("3/3");
    await page.step(() => button(page, "置換").click());
    await page.step(nextFrame);
    expect([editorText(page.container), count(page).textContent]).toEqual(["x x ", "2/2"]);
  });

  it("typing in the editor keeps the caret where the user types while the count follows", async () => {
    const page = await openDocument(fixture.bridge, "ab ab");
    await openBar(page);
    await search(page, "ab");
    selectInEditor(page.container, 5);
    await page.step(() => setEditorText(page.container, "ab ab ab"));
    await page.step(() => textDrawn(page.container));
    await page.step(nextFrame);
    expect(count(page).textContent).toBe("1/3");
    expect(editorSelection(page.container)).toEqual([8, 8]);
  });

  it("opens on a short one-line selection, switching the preview to the editor", async () => {
    const page = await openDocument(fixture.bridge, "first line\nsecond");
    selectInEditor(page.container, 0, 5);
    await openBar(page);
    expect(findInput(page).value).toBe("first");
    await page.step(() => pressKey(findInput(page), { key: "Escape" }));
    expect(page.container.querySelector(".file-find-bar")).toBeNull();

    selectInEditor(page.container, 0, 12);
    await openBar(page);
    expect(findInput(page).value).toBe("first");
    await page.step(() => page.byTitle("検索を閉じる").click());

    await page.step(() => page.byTitle("プレビューモード").click());
    await openBar(page);
    expect(page.byTitle("編集モード").className).toBe("btn-group-item active");
  });

  it("a selection longer than 120 characters leaves the find field as it was", async () => {
    const page = await openDocument(fixture.bridge, "y".repeat(121));
    selectInEditor(page.container, 0, 121);
    await openBar(page);
    expect(findInput(page).value).toBe("");
    selectInEditor(page.container, 0, 120);
    await openBar(page);
    expect(findInput(page).value).toBe("y".repeat(120));
  });

  it("without an open document the shortcut only says so", async () => {
    const { renderPage } = await import("../test/renderPage");
    const { App } = await import("../App");
    const page = await renderPage(<App />);
    await page.step(() => keyDown({ key: "f", ctrlKey: true }));
    expect(toastText(page)).toBe("ファイルを開いてから検索してください");
    expect(page.container.querySelector(".file-find-bar")).toBeNull();
  });
});
