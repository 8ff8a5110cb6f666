import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { createEditor, type EditorArea } from "../state/editor";
import { useFindBar } from "../state/findBar";
import { FindBar } from "./FindBar";

let editor: EditorArea;
let toasts: string[];

beforeEach(() => {
  editor = createEditor();
  toasts = [];
  editor.setOpenDocument({ path: "/w/a.md", name: "a.md" });
  editor.replaceText("One one ONE two");
});

afterEach(() => {
  cleanup();
  editor.dispose();
});

function Bar() {
  return <FindBar bar={useFindBar(editor, (message) => toasts.push(message))} editor={editor} />;
}

const bar = () => screen.getByRole("search", { name: "ファイル内検索" });
const count = () => bar().querySelector(".file-find-count")!.textContent;
const click = (name: string) => act(() => void fireEvent.click(screen.getByRole("button", { name })));
const type = (field: string, text: string) => fireEvent.change(screen.getByPlaceholderText(field), { target: { value: text } });

it.each([
  { steps: [] as string[], shown: "1/3" },
  { steps: ["次の一致", "次の一致"], shown: "3/3" },
  { steps: ["次の一致", "次の一致", "次の一致"], shown: "1/3" },
  { steps: ["前の一致"], shown: "3/3" },
])("searching, then $steps, shows $shown", ({ steps, shown }) => {
  render(<Bar />);
  type("ファイル内を検索", "one");
  expect(count()).toBe("未検索");
  click("検索");
  for (const step of steps) click(step);
  expect(count()).toBe(shown);
});

it("replaces every hit only once the term in the field is the one searched", () => {
  render(<Bar />);
  type("ファイル内を検索", "one");
  type("置換後", "1");
  const replaceAll = screen.getByRole("button", { name: "すべて置換" }) as HTMLButtonElement;
  expect(replaceAll.disabled).toBe(true);
  click("検索");
  expect(replaceAll.disabled).toBe(false);
  click("すべて置換");
  expect(editor.currentText()).toBe("1 1 1 two");
  expect([editor.now().saved, toasts]).toEqual([false, ["3件を置換しました"]]);
});

it("says when nothing matches", () => {
  render(<Bar />);
  type("ファイル内を検索", "three");
  click("検索");
  expect([count(), toasts]).toEqual(["0/0", ["一致する文字列がありません"]]);
});
