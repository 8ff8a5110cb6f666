import { useEffect } from "react";
import { lastComponent } from "../files/paths";
import { EditorText } from "./editorText";
import { countKeyEvents, inputSettled, noteInput } from "./inputSettled";
import { createStore } from "./store";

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

export interface EditorState {
  openDocument: OpenDocument | null;
  /** What the page last drew from the editor (the preview, the hit count). */
  text: string;
  saved: boolean;
  viewMode: ViewMode;
  splitRatio: number;
  contextMenu: EditorContextMenu | null;
  /** Counts texts put in by loading rather than typing; the find bar selects its hit again after one. */
  loads: number;
  /**
   * While a document is being loaded or converted the editors take no input: what they show is about
   * to be replaced, and a keystroke there would be lost.
   */
  locked: boolean;
}

/**
 * The page's editing state, made once per page outside React: the open document, its working text and
 * saved mark, the view mode and split, and the editors' context menu. The text lives in the editor
 * (`code`), not in the state: `text` is what the page last drew from it, and follows the editor when
 * typing pauses (`drawPause`). Flows read `currentText()`, which holds every key received, and `now()`,
 * the state as of the moment they resume.
 */
export function createEditor() {
  const store = createStore<EditorState>({
    openDocument: null,
    text: "",
    saved: true,
    viewMode: "split",
    splitRatio: 50,
    contextMenu: null,
    loads: 0,
    locked: false,
  });
  const now = store.get;
  const listeners = new Set<() => void>();
  // Drawing the text (the preview, the hit count) waits for a pause in typing: in a large document it
  // takes longer than a key, and a key must never wait for it.
  let drawTimer: ReturnType<typeof setTimeout> | undefined;
  // What the plain editor's scroll and right-click do; set by the pane that draws it.
  const domHandlers = { current: { scroll: (_: Event) => {}, contextMenu: (_: MouseEvent) => {} } };
  // The element a context menu was opened on; its action gives the focus back to it.
  const contextElementRef: { current: HTMLElement | null } = { current: null };

  const setSaved = (saved: boolean) => store.set({ saved });
  const code: EditorText = new EditorText(
    {
      edited: () => setSaved(false),
      changed: () => {
        for (const listener of listeners) listener();
        clearTimeout(drawTimer);
        drawTimer = setTimeout(() => store.set({ text: code.text() }), drawPause(code.length));
      },
    },
    {
      scroll: (event) => domHandlers.current.scroll(event),
      contextMenu: (event) => domHandlers.current.contextMenu(event),
    },
  );

  const drawNow = () => {
    clearTimeout(drawTimer);
    store.set({ text: code.text() });
  };

  const setOpenDocument = (openDocument: OpenDocument | null) => store.set({ openDocument });

  /** Puts in a text from elsewhere (opening, reloading, zen mode...); the caller sets the saved mark. */
  const replaceText = (next: string, options: ReplaceOptions = {}) => {
    code.load(next, now().openDocument?.path ?? null, options.keepHistory ?? false);
    drawNow();
    store.set((s) => ({ loads: s.loads + 1 }));
  };

  return {
    store,
    now,
    /** The code editor that holds the text: the plain editor draws it, the find bar and menus act on it. */
    code,
    domHandlers,
    contextElementRef,
    setOpenDocument,
    setSaved,
    replaceText,
    /** The whole working text as of now, with every key the editor has received. */
    currentText: () => code.text(),
    /**
     * Waits until the keys the window still holds back have arrived, so that a flow that replaces or
     * leaves the document takes everything typed.
     */
    async settleInput() {
      await inputSettled();
      code.flush();
    },
    /**
     * A change of the whole text made by the user elsewhere than in the plain editor (zen mode, replace
     * all): it counts as unsaved, and the page draws it at once. Refused while the editors are locked.
     */
    edit(next: string) {
      if (now().locked) return;
      code.edit(next);
      drawNow();
    },
    /** Calls listener on every change of the text (typing or loading), at once; returns its removal. */
    onTextChange(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    /** The open document has edits that are not on disk. */
    isDirty: () => now().openDocument !== null && !now().saved,
    /** No open document any more: no path, no name, no text. */
    closeDocument() {
      setOpenDocument(null);
      replaceText("");
    },
    setLocked(locked: boolean) {
      store.set({ locked });
      code.setLocked(locked);
    },
    setViewMode: (viewMode: ViewMode) => store.set({ viewMode }),
    setSplitRatio: (splitRatio: number) => store.set({ splitRatio }),
    openContextMenu(menu: EditorContextMenu, element: HTMLElement) {
      contextElementRef.current = element;
      store.set({ contextMenu: menu });
    },
    closeContextMenu: () => store.set({ contextMenu: null }),
    /** Stops the pending draw; the page calls it when it ends. */
    dispose: () => clearTimeout(drawTimer),
  };
}

export type EditorArea = ReturnType<typeof createEditor>;

/**
 * The window-wide handlers the editor needs while the page lives: the menu's undo and redo, and keys
 * that arrive after a click took the focus away.
 */
export function useEditorHandlers(area: EditorArea): void {
  const { code } = area;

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
      focusLeft = code.hasFocus() ? { at: event.timeStamp, loads: area.now().loads } : null;
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (focusLeft === null || code.hasFocus()) return;
      if (event.timeStamp > focusLeft.at || focusLeft.loads !== area.now().loads) {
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
  }, [area, code]);

  useEffect(() => area.dispose, [area]);
}
