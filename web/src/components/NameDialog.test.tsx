import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { NAME_DOTS, NAME_WITH_SLASH } from "../files/names";
import { createEditor } from "../state/editor";
import { createFileBrowser, type FileBrowserArea } from "../state/fileBrowser";
import { installRecordingBridge, type RecordingBridge } from "../test/recordingBridge";
import { NameDialog } from "./NameDialog";

let bridge: RecordingBridge;
let area: FileBrowserArea;

beforeEach(() => {
  bridge = installRecordingBridge();
  area = createFileBrowser({
    showToast: () => {},
    editor: createEditor(),
    reloadRecent: () => {},
    rebuildIndex: () => {},
    openDocument: () => {},
  });
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
});

const Dialog = () => <NameDialog browser={area} />;

const nameField = () => screen.getByRole("textbox");
const press = (label: string) => act(() => void fireEvent.click(screen.getByRole("button", { name: label })));

it.each([
  { typed: "a/b.md", problem: NAME_WITH_SLASH },
  { typed: " .. ", problem: NAME_DOTS },
])("refuses $typed with its reason, keeps the dialog and renames nothing", ({ typed, problem }) => {
  render(<Dialog />);
  act(() => area.openNameDialog("rename", "/w/a.md", "a.md"));
  expect(screen.getByRole("dialog", { name: "名前の変更" })).toBeTruthy();
  expect((nameField() as HTMLInputElement).value).toBe("a.md");

  fireEvent.change(nameField(), { target: { value: typed } });
  press("確定");
  expect(screen.getByRole("alert").textContent).toBe(problem);
  expect(nameField().getAttribute("aria-invalid")).toBe("true");
  expect(bridge.commands()).toEqual([]);

  // Typing again clears the reason.
  fireEvent.change(nameField(), { target: { value: "b.md" } });
  expect(screen.queryByRole("alert")).toBeNull();
});

it("cancel closes the dialog and does nothing", () => {
  render(<Dialog />);
  act(() => area.openNameDialog("new_dir", "/w"));
  expect(screen.getByRole("dialog", { name: "新規フォルダ作成" })).toBeTruthy();
  fireEvent.change(nameField(), { target: { value: "notes" } });
  press("キャンセル");
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(bridge.commands()).toEqual([]);
});

it("a confirmed name renames the item", async () => {
  render(<Dialog />);
  act(() => area.openNameDialog("rename", "/w/a.md", "a.md"));
  fireEvent.change(nameField(), { target: { value: "b.md" } });
  press("確定");
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(bridge.next("rename_item").args).toEqual({ oldPath: "/w/a.md", newPath: "/w/b.md" });
});
