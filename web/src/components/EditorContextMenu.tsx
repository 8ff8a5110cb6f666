import { readClipboard } from "../state/copy";
import type { Editor } from "../state/editor";
import { useShell } from "../state/shell";
import { MenuButton } from "./ItemMenu";

type Action = "cut" | "copy" | "paste" | "selectAll";

/**
 * The plain editor's own cut, copy and paste: the text changes only after the clipboard answered, so
 * a failing clipboard leaves the text as it was.
 */
async function runInPlainEditor(editor: Editor, element: HTMLTextAreaElement, action: Action) {
  const { selectionStart: start, selectionEnd: end, value } = element;
  const selected = value.slice(start, end);
  const placeCaret = (at: number) => requestAnimationFrame(() => element.setSelectionRange(at, at));
  try {
    switch (action) {
      case "cut":
        if (!selected) return;
        await navigator.clipboard.writeText(selected);
        if (editor.textRef.current !== value) return;
        editor.edit(value.slice(0, start) + value.slice(end));
        placeCaret(start);
        return;
      case "copy":
        if (selected) await navigator.clipboard.writeText(selected);
        return;
      case "paste": {
        const pasted = await navigator.clipboard.readText();
        if (editor.textRef.current !== value) return;
        editor.edit(value.slice(0, start) + pasted + value.slice(end));
        placeCaret(start + pasted.length);
        return;
      }
      case "selectAll":
        element.select();
        return;
    }
  } catch {
    // Clipboard failures are not reported; the text stays as it was.
  }
}

export const PASTE_FAILED = "クリップボードを読み取れませんでした: ";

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
      report(PASTE_FAILED + String(error));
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
  editor: Editor;
  /** After an action in the zen sheet its content goes back into the editor text. */
  onZenEdited(): void;
}

/** The context menu of the plain editor and the zen sheet. */
export function EditorContextMenu({ editor, onZenEdited }: EditorContextMenuProps) {
  const { showToast } = useShell();
  const menu = editor.contextMenu;
  if (!menu) return null;
  const choose = (action: Action) => () => {
    editor.closeContextMenu();
    const element = editor.contextElementRef.current;
    element?.focus();
    if (menu.target === "zen") void runInZenSheet(action, onZenEdited, showToast);
    else if (element instanceof HTMLTextAreaElement) void runInPlainEditor(editor, element, action);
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
