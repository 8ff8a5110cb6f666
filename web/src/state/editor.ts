import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { lastComponent } from "../files/paths";
import { EditorText } from "./editorText";
import { countKeyEvents, inputSettled, noteInput } from "./inputSettled";

export interface OpenDocument {
  path: string;
  /** The name shown: the path's last component. */
  name: string;
}

export type ViewMode = "edit" | "split" | "preview";

/** Which editor a context menu acts on: the plain editor or the zen sheet. */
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

export interface ReplaceOptions {
  /**
   * The new text is one undoable step after the document's own history (a reload of the document
   * already shown, in the same rendering). Without it the document gets the history it had when it
   * last showed exactly this text (switching back to it), or a fresh one.
   */
  keepHistory?: boolean;
}

/** The window's request to undo or redo ("undo" or "redo" as its detail); cancelled when taken. */
export const HISTORY_EVENT = "velmora-history";

/** The page draws the text again once typing paused this long, and 1 ms longer per KB of text. */
export const DRAW_PAUSE_MS = 150;

/** How long typing must pause before the page draws a text of this length: the larger, the longer drawing takes. */
export function drawPause(length: number): number {
  return DRAW_PAUSE_MS + Math.round(length / 1024);
}

/**
 * The page's editing state: the open document, its working text and saved mark, the view mode and
 * split, and the editors' context menu. The text lives in the editor (`code`), not in React state:
 * `text` is what the page last drew from it (the preview, the hit count), and follows the editor
 * when typing pauses (`drawPause`). Flows read `currentText()`, which holds every key received.
 * Flows that await commands read the refs when they resume, so they compare with the document open
 * at that moment.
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
  const savedRef = useRef(true);
  const loadsRef = useRef(0);
  // The element a context menu was opened on; its action gives the focus back to it.
  const contextElementRef = useRef<HTMLElement | null>(null);
  const listeners = useRef(new Set<() => void>());
  // Drawing the text (the preview, the hit count) waits for a pause in typing: in a large document it
  // takes longer than a key, and a key must never wait for it.
  const drawTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // What the plain editor's scroll and right-click do; set by the pane that draws it.
  const domHandlers = useRef({ scroll: (_: Event) => {}, contextMenu: (_: MouseEvent) => {} });

  const setSaved = useCallback((value: boolean) => {
    savedRef.current = value;
    setSavedState(value);
  }, []);

  const [code] = useState(
    () =>
      new EditorText(
        {
          edited: () => setSaved(false),
          changed: () => {
            for (const listener of listeners.current) listener();
            clearTimeout(drawTimer.current);
            drawTimer.current = setTimeout(() => setTextState(code.text()), drawPause(code.length));
          },
        },
        {
          scroll: (event) => domHandlers.current.scroll(event),
          contextMenu: (event) => domHandlers.current.contextMenu(event),
        },
      ),
  );

  // The menu's undo and redo (and their accelerators, which the window handles before the page sees
  // the key) are offered to the page first: the editor keeps its own history. Anywhere else the web
  // view's own command runs.
  useEffect(() => {
    const onHistory = (event: Event) => {
      if (!code.hasFocus()) return;
      event.preventDefault();
      if ((event as CustomEvent<string>).detail === "redo") code.redo();
      else code.undo();
    };
    window.addEventListener(HISTORY_EVENT, onHistory);
    return () => window.removeEventListener(HISTORY_EVENT, onHistory);
  }, [code]);

  // Keys typed into the editor just before a click elsewhere can reach the page after the click
  // (it overtakes them on their way): a key made before the click that took the focus away is
  // typed into the editor still.
  useEffect(() => {
    // When the focus left, and which loaded text the editor showed then: a late key never goes into
    // another document.
    let focusLeft: { at: number; loads: number } | null = null;
    const onPointerDown = (event: MouseEvent) => {
      focusLeft = code.hasFocus() ? { at: event.timeStamp, loads: loadsRef.current } : null;
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (focusLeft === null || code.hasFocus()) return;
      if (event.timeStamp > focusLeft.at || focusLeft.loads !== loadsRef.current) {
        focusLeft = null;
        return;
      }
      if (!code.typeLate(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      noteInput();
    };
    window.addEventListener("mousedown", onPointerDown, true);
    window.addEventListener("keydown", onKeyDown, true);
    const stopCounting = countKeyEvents(window);
    return () => {
      window.removeEventListener("mousedown", onPointerDown, true);
      window.removeEventListener("keydown", onKeyDown, true);
      stopCounting();
    };
  }, [code]);

  const setOpenDocument = useCallback((document: OpenDocument | null) => {
    documentRef.current = document;
    setOpenDocumentState(document);
  }, []);

  const setLocked = useCallback(
    (value: boolean) => {
      lockedRef.current = value;
      setLockedState(value);
      code.setLocked(value);
    },
    [code],
  );

  const drawNow = useCallback(() => {
    clearTimeout(drawTimer.current);
    setTextState(code.text());
  }, [code]);

  useEffect(() => () => clearTimeout(drawTimer.current), []);

  /** The whole working text as of now, with every key the editor has received. */
  const currentText = useCallback(() => code.text(), [code]);

  /**
   * Waits until the keys the window still holds back have arrived, so that a flow that replaces or
   * leaves the document takes everything typed.
   */
  const settleInput = useCallback(async () => {
    await inputSettled();
    code.flush();
  }, [code]);

  /**
   * A change of the whole text made by the user elsewhere than in the plain editor (zen mode, replace
   * all): it counts as unsaved, and the page draws it at once. Refused while the editors are locked.
   */
  const edit = useCallback(
    (next: string) => {
      if (lockedRef.current) return;
      code.edit(next);
      drawNow();
    },
    [code, drawNow],
  );

  /** Puts in a text from elsewhere (opening, reloading, zen mode...); the caller sets the saved mark. */
  const replaceText = useCallback(
    (next: string, options: ReplaceOptions = {}) => {
      code.load(next, documentRef.current?.path ?? null, options.keepHistory ?? false);
      drawNow();
      loadsRef.current++;
      setLoads(loadsRef.current);
    },
    [code, drawNow],
  );

  /** Calls listener on every change of the text (typing or loading), at once; returns its removal. */
  const onTextChange = useCallback((listener: () => void) => {
    listeners.current.add(listener);
    return () => void listeners.current.delete(listener);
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
    currentText,
    settleInput,
    edit,
    replaceText,
    onTextChange,
    saved,
    setSaved,
    /** The open document has edits that are not on disk. */
    isDirty: useCallback(() => documentRef.current !== null && !savedRef.current, []),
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
    savedRef: savedRef as RefObject<boolean>,
    /** The count of loaded texts as of now, for a flow that must know whether a load came in between. */
    loadsRef: loadsRef as RefObject<number>,
    lockedRef: lockedRef as RefObject<boolean>,
    /** The code editor that holds the text: the plain editor draws it, the find bar and menus act on it. */
    code,
    domHandlers,
    contextElementRef,
  };
}

export type Editor = ReturnType<typeof useEditor>;
