import { afterEach, beforeEach, expect, it } from "vitest";
import { createEditor, type EditorArea } from "./editor";
import { createZenMode, type ZenMode } from "./zenMode";

let editor: EditorArea;
let zen: ZenMode;
let toasts: string[];
let sheet: HTMLDivElement;

beforeEach(() => {
  editor = createEditor();
  editor.setOpenDocument({ path: "/w/a.md", name: "a.md" });
  editor.replaceText("# Title\n\nfirst");
  toasts = [];
  zen = createZenMode(editor, (message) => toasts.push(message));
  sheet = document.createElement("div");
  zen.sheetRef.current = sheet;
});

afterEach(() => {
  zen.dispose();
  editor.dispose();
});

it("fills the sheet only while on, and takes what is typed into it as an unsaved edit", () => {
  zen.fillSheet();
  expect(sheet.innerHTML).toBe("");
  zen.enter();
  zen.fillSheet();
  expect(sheet.querySelector("h1")?.textContent).toBe("Title");
  editor.setSaved(true);
  sheet.querySelector("p")!.textContent = "typed";
  zen.convertBack();
  expect([editor.currentText(), editor.now().saved]).toEqual(["# Title\n\ntyped", false]);
  zen.leave();
  expect([zen.store.get().on, toasts]).toEqual([false, ["集中執筆モードを起動しました (Esc で終了)", "通常モードに戻りました"]]);
});

it("does not take input on a sheet that shows an older load, and takes it again once refilled", () => {
  zen.enter();
  zen.fillSheet();
  editor.replaceText("# Other\n\nsecond");
  sheet.querySelector("p")!.textContent = "typed over the old text";
  zen.convertBack();
  expect(editor.currentText()).toBe("# Other\n\nsecond");
  zen.fillSheet();
  sheet.querySelector("p")!.textContent = "typed";
  zen.convertBack();
  expect(editor.currentText()).toBe("# Other\n\ntyped");
});
