import { errorText } from "../bridge";
import { readClipboard, writeClipboard } from "../state/copy";
import type { EditorArea } from "../state/editor";
import { useShell } from "../state/shell";
import { useStore } from "../state/store";
import { MenuButton } from "./ItemMenu";

type Action = "cut" | "copy" | "paste" | "selectAll";

export const PASTE_FAILED = "クリップボードを読み取れませんでした: ";

/**
 * The plain editor's own cut, copy and paste: the text changes only after the clipboard answered, so
 * a failing clipboard leaves the text as it was. A clipboard that cannot be read is said so; one
 * without text pastes nothing.
 */
async function runInPlainEditor(editor: EditorArea, action: Action, report: (message: string) => void) {
  const { code } = editor;
  const selection = code.selection();
  const selected = code.slice(selection);
  const before = code.text();
  try {
    switch (action) {
      case "cut":
        if (!selected) return;
        await writeClipboard(selected);
        if (editor.now().locked || code.text() !== before) return;
        code.replaceRange(selection, "", selection.from);
        return;
      case "copy":
        if (selected) await writeClipboard(selected);
        return;
      case "paste": {
        let pasted: string | null;
        try {
          pasted = await readClipboard();
        } catch (error) {
          report(PASTE_FAILED + errorText(error));
          return;
        }
        if (pasted === null || editor.now().locked || code.text() !== before) return;
        code.replaceRange(selection, pasted, selection.from + pasted.length);
        return;
      }
      case "selectAll":
        code.selectAll();
        return;
    }
  } catch {
    // Cut and copy failures are not reported; the text stays as it was.
  }
}

/**
 * The zen sheet is rich text: the web view's own editing commands act on it. Its paste inserts the
 * clipboard's text as plain text; a clipboard that cannot be read is said so.
 */
async function runInZenSheet(action: Action, onZenEdited: () => void, report: (message: string) => void) {
  if (action === "paste") {
    let text: string | null;
    try {
      text = await readClipboard();
    } catch (error) {
      report(PASTE_FAILED + errorText(error));
      return;
    }
    if (text === null) return;
    document.execCommand("insertText", false, text);
  } else {
    document.execCommand(action);
  }
  onZenEdited();
}

export interface EditorContextMenuProps {
  editor: EditorArea;
  /** After an action in the zen sheet its content goes back into the editor text. */
  onZenEdited(): void;
}

/** The context menu of the plain editor and the zen sheet. */
export function EditorContextMenu({ editor, onZenEdited }: EditorContextMenuProps) {
  const { showToast } = useShell();
  const menu = useStore(editor.store, (s) => s.contextMenu);
  if (!menu) return null;
  const choose = (action: Action) => () => {
    editor.closeContextMenu();
    const element = editor.contextElementRef.current;
    element?.focus();
    if (menu.target === "zen") void runInZenSheet(action, onZenEdited, showToast);
    else void runInPlainEditor(editor, action, showToast);
  };
  return (
    <div
      className="tree-item-dropdown editor-context-menu"
      role="menu"
      style={{ left: menu.x, top: menu.y }}
      onClick={(event) => event.stopPropagation()}
      onMouseDown={(event) => event.preventDefault()}
    >
      <MenuButton label="カット" onClick={choose("cut")} />
      <MenuButton label="コピー" onClick={choose("copy")} />
      <MenuButton label="ペースト" onClick={choose("paste")} />
      <div className="dropdown-divider" />
      <MenuButton label="すべてを選択" onClick={choose("selectAll")} />
    </div>
  );
}
