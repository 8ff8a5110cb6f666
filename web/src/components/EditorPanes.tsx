import { useCallback, useEffect, useRef, type MouseEvent } from "react";
import { followColumnDrag } from "../pointerDrag";
import { splitRatioAt, type EditorArea } from "../state/editor";
import { useStore } from "../state/store";
import { PlainEditor } from "./PlainEditor";
import { Preview } from "./Preview";

export interface EditorPanesProps {
  editor: EditorArea;
  /** The plain editor's right-click: the caller closes the item menu and opens the editor's own. */
  onEditorContextMenu(event: globalThis.MouseEvent): void;
}

/** The plain editor and the live preview of the open document, side by side in split mode. */
export function EditorPanes({ editor, onEditorContextMenu }: EditorPanesProps) {
  const { store, setSplitRatio } = editor;
  const viewMode = useStore(store, (s) => s.viewMode);
  const splitRatio = useStore(store, (s) => s.splitRatio);
  const openDocument = useStore(store, (s) => s.openDocument);
  const panesRef = useRef<HTMLDivElement | null>(null);
  const previewPaneRef = useRef<HTMLDivElement | null>(null);
  const endDrag = useRef<(() => void) | null>(null);
  const split = viewMode === "split";

  // One way, editor to preview, only while both are shown.
  const syncScroll = useCallback(
    (event: Event) => {
      const preview = previewPaneRef.current;
      const source = event.currentTarget;
      if (!split || !preview || !(source instanceof HTMLElement)) return;
      const range = source.scrollHeight - source.clientHeight;
      const ratio = range > 0 ? source.scrollTop / range : 0;
      preview.scrollTop = ratio * (preview.scrollHeight - preview.clientHeight);
    },
    [split],
  );

  const startDrag = (event: MouseEvent) => {
    const panes = panesRef.current;
    if (!panes) return;
    event.preventDefault();
    const { left, width } = panes.getBoundingClientRect();
    endDrag.current?.();
    endDrag.current = followColumnDrag((move) => setSplitRatio(splitRatioAt(move.clientX, left, width)));
  };
  useEffect(() => () => endDrag.current?.(), []);

  // Wide tables span the pane: its width is set as a property when it changes. (A size container
  // would lay the whole preview out again with every key typed beside it.)
  const previewPane = useCallback((pane: HTMLDivElement | null) => {
    previewPaneRef.current = pane;
    if (!pane || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(([entry]) => {
      if (entry) pane.style.setProperty("--preview-pane-width", `${entry.contentRect.width}px`);
    });
    observer.observe(pane);
    return () => {
      observer.disconnect();
      previewPaneRef.current = null;
    };
  }, []);

  if (!openDocument) return null;
  return (
    <div className="workspace-panes" ref={panesRef}>
      {viewMode !== "preview" && (
        <div className="workspace-pane editor-pane" style={split ? { flexBasis: `${splitRatio}%` } : undefined}>
          <PlainEditor editor={editor} onScroll={syncScroll} onContextMenu={onEditorContextMenu} />
        </div>
      )}
      {split && <div className="split-resizer" onMouseDown={startDrag} />}
      {viewMode !== "edit" && (
        <div className="workspace-pane preview-pane" ref={previewPane}>
          <DrawnPreview editor={editor} name={openDocument.name} />
        </div>
      )}
    </div>
  );
}

/** The preview of the text as last drawn: only it draws again when the drawn text follows the editor. */
function DrawnPreview({ editor, name }: { editor: EditorArea; name: string }) {
  return <Preview text={useStore(editor.store, (s) => s.text)} name={name} />;
}
