import { useCallback, useRef, useState, type RefObject } from "react";
import { lastComponent } from "../files/paths";

export interface OpenDocument {
  path: string;
  /** The name shown: the path's last component. */
  name: string;
}

export type ViewMode = "edit" | "split" | "preview";

/** Which editor a context menu acts on: the plain text area or the zen sheet. */
export type EditorTarget = "plain" | "zen";

export interface EditorContextMenu {
  x: number;
  y: number;
  target: EditorTarget;
}

export const SPLIT_MIN = 20;
export const SPLIT_MAX = 80;

/** The split ratio for a pointer at x over a workspace that began at left and was width wide. */
export function splitRatioAt(x: number, left: number, width: number): number {
  const ratio = width > 0 ? ((x - left) / width) * 100 : 50;
  return Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, ratio));
}

export function documentAt(path: string): OpenDocument {
  return { path, name: lastComponent(path) };
}

/**
 * The page's editing state: the open document, its working text and saved mark, the view mode and
 * split, and the editors' context menu. Flows that await commands read the refs when they resume, so
 * they compare with the document open at that moment.
 */
export function useEditor() {
  const [openDocument, setOpenDocumentState] = useState<OpenDocument | null>(null);
  const [text, setTextState] = useState("");
  const [saved, setSavedState] = useState(true);
  const [viewMode, setViewMode] = useState<ViewMode>("split");
  const [splitRatio, setSplitRatio] = useState(50);
  const [contextMenu, setContextMenu] = useState<EditorContextMenu | null>(null);
  // Counts texts put in by loading rather than typing; the find bar selects its hit again after one.
  const [loads, setLoads] = useState(0);
  // While a document is being loaded or converted the editors take no input: what they show is about
  // to be replaced, and a keystroke there would be lost.
  const [locked, setLockedState] = useState(false);
  const lockedRef = useRef(false);

  const documentRef = useRef<OpenDocument | null>(null);
  const textRef = useRef("");
  const savedRef = useRef(true);
  const loadsRef = useRef(0);
  const plainEditorRef = useRef<HTMLTextAreaElement | null>(null);
  // The element a context menu was opened on; its action gives the focus back to it.
  const contextElementRef = useRef<HTMLElement | null>(null);

  const setOpenDocument = useCallback((document: OpenDocument | null) => {
    documentRef.current = document;
    setOpenDocumentState(document);
  }, []);

  const setSaved = useCallback((value: boolean) => {
    savedRef.current = value;
    setSavedState(value);
  }, []);

  const setLocked = useCallback((value: boolean) => {
    lockedRef.current = value;
    setLockedState(value);
  }, []);

  /** A change made by the user: the text counts as unsaved. Refused while the editors are locked. */
  const edit = useCallback(
    (next: string) => {
      if (lockedRef.current) return;
      textRef.current = next;
      setTextState(next);
      setSaved(false);
    },
    [setSaved],
  );

  /** Puts in a text from elsewhere (opening, reloading, zen mode...); the caller sets the saved mark. */
  const replaceText = useCallback((next: string) => {
    textRef.current = next;
    setTextState(next);
    loadsRef.current++;
    setLoads(loadsRef.current);
  }, []);

  /** No open document any more: no path, no name, no text. */
  const closeDocument = useCallback(() => {
    setOpenDocument(null);
    replaceText("");
  }, [setOpenDocument, replaceText]);

  const openContextMenu = useCallback((menu: EditorContextMenu, element: HTMLElement) => {
    contextElementRef.current = element;
    setContextMenu(menu);
  }, []);
  const closeContextMenu = useCallback(() => setContextMenu(null), []);

  return {
    openDocument,
    setOpenDocument,
    text,
    edit,
    replaceText,
    saved,
    setSaved,
    closeDocument,
    loads,
    locked,
    setLocked,
    viewMode,
    setViewMode,
    splitRatio,
    setSplitRatio,
    contextMenu,
    openContextMenu,
    closeContextMenu,
    documentRef: documentRef as RefObject<OpenDocument | null>,
    textRef: textRef as RefObject<string>,
    savedRef: savedRef as RefObject<boolean>,
    /** The count of loaded texts as of now, for a flow that must know whether a load came in between. */
    loadsRef: loadsRef as RefObject<number>,
    lockedRef: lockedRef as RefObject<boolean>,
    plainEditorRef,
    contextElementRef,
  };
}

export type Editor = ReturnType<typeof useEditor>;
