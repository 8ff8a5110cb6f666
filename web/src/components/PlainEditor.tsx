import { useLayoutEffect, useRef } from "react";
import type { EditorArea } from "../state/editor";

export interface PlainEditorProps {
  editor: EditorArea;
  onScroll(event: Event): void;
  onContextMenu(event: MouseEvent): void;
}

/**
 * The plain Markdown editor: the code editor that holds the text, drawn in the column. Its state
 * outlives this component (preview mode and zen mode do not draw it).
 */
export function PlainEditor({ editor, onScroll, onContextMenu }: PlainEditorProps) {
  const columnRef = useRef<HTMLDivElement | null>(null);
  const { code, domHandlers } = editor;
  useLayoutEffect(() => {
    domHandlers.current = { scroll: onScroll, contextMenu: onContextMenu };
  }, [domHandlers, onScroll, onContextMenu]);

  useLayoutEffect(() => {
    code.mount(columnRef.current!);
    return () => code.unmount();
  }, [code]);

  return <div className="editor-wrapper" ref={columnRef} />;
}
