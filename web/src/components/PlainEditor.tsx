import type { KeyboardEvent, MouseEvent, UIEvent } from "react";
import { continueList } from "../editing/listContinuation";
import { isComposing } from "../keyboard";
import type { Editor } from "../state/editor";

export interface PlainEditorProps {
  editor: Editor;
  onScroll(event: UIEvent<HTMLTextAreaElement>): void;
  onContextMenu(event: MouseEvent<HTMLTextAreaElement>): void;
}

/** Enter continues a list item (or ends the list on an empty one); everything else is the key's own. */
function onKeyDown(editor: Editor, event: KeyboardEvent<HTMLTextAreaElement>) {
  if (event.key !== "Enter" || event.shiftKey || event.metaKey || event.ctrlKey || event.altKey) return;
  // Enter that confirms an input method's conversion is not a line break.
  if (isComposing(event.nativeEvent)) return;
  const element = event.currentTarget;
  if (element.selectionStart !== element.selectionEnd) return;
  const result = continueList(element.value, element.selectionStart);
  if (!result) return;
  event.preventDefault();
  editor.edit(result.text);
  requestAnimationFrame(() => element.setSelectionRange(result.caret, result.caret));
}

/** The plain Markdown editor. */
export function PlainEditor({ editor, onScroll, onContextMenu }: PlainEditorProps) {
  return (
    <div className="editor-wrapper">
      <textarea
        ref={editor.plainEditorRef}
        className="markdown-textarea"
        value={editor.text}
        readOnly={editor.locked}
        placeholder="マークダウンで文章を入力..."
        spellCheck={false}
        onChange={(event) => editor.edit(event.target.value)}
        onKeyDown={(event) => onKeyDown(editor, event)}
        onScroll={onScroll}
        onContextMenu={onContextMenu}
      />
    </div>
  );
}
