import { useEffect, useLayoutEffect } from "react";
import { zenMarkdown, zenSheetHtml } from "../editing/zenMarkdown";
import type { EditorArea } from "./editor";
import { createStore, useStore } from "./store";

export const INPUT_GUARD_MS = 50;

export type ZenTheme = "sepia" | "midnight" | "slate";
export type ZenFont = "serif" | "sans";

export interface SelectionToolbar {
  top: number;
  left: number;
  visible: boolean;
}

const HIDDEN: SelectionToolbar = { top: 0, left: 0, visible: false };

export interface ZenState {
  on: boolean;
  theme: ZenTheme;
  font: ZenFont;
  toolbar: SelectionToolbar;
}

/**
 * Zen mode: the full-window sheet on which the rendered document is edited directly. Every input is
 * converted back into the editor text. The sheet is filled when zen mode starts and on every text
 * loaded into the editor; the input guard only keeps the sheet from being rebuilt from its own
 * conversion while the user types.
 */
export function createZenMode(editor: Pick<EditorArea, "now" | "currentText" | "edit">, showToast: (message: string) => void) {
  const store = createStore<ZenState>({ on: false, theme: "sepia", font: "serif", toolbar: HIDDEN });
  const sheetRef: { current: HTMLDivElement | null } = { current: null };
  const guard: { timer: ReturnType<typeof setTimeout> | undefined; output: string | null } = { timer: undefined, output: null };
  // The load the sheet was last filled from: input on a sheet that shows an older load is not taken.
  let filledFor = -1;

  return {
    store,
    sheetRef,
    enter() {
      store.set({ on: true });
      showToast("集中執筆モードを起動しました (Esc で終了)");
    },
    leave() {
      store.set({ on: false, toolbar: HIDDEN });
      showToast("通常モードに戻りました");
    },
    setTheme: (theme: ZenTheme) => store.set({ theme }),
    setFont: (font: ZenFont) => store.set({ font }),

    /** Fills the sheet with the editor text, unless it shows the text it just gave the editor. */
    fillSheet() {
      const sheet = sheetRef.current;
      if (!store.get().on || !sheet) return;
      const text = editor.currentText();
      const { loads } = editor.now();
      if (guard.timer !== undefined && guard.output === text && filledFor === loads) return;
      sheet.innerHTML = zenSheetHtml(text);
      filledFor = loads;
    },

    /** The sheet's content becomes the editor text (and counts as unsaved). */
    convertBack() {
      const sheet = sheetRef.current;
      if (!sheet || filledFor !== editor.now().loads) return;
      clearTimeout(guard.timer);
      const markdown = zenMarkdown(sheet);
      guard.output = markdown;
      guard.timer = setTimeout(() => {
        guard.timer = undefined;
        guard.output = null;
      }, INPUT_GUARD_MS);
      editor.edit(markdown);
    },

    /** The selection toolbar follows a non-blank selection inside the sheet. */
    followSelection() {
      const selection = window.getSelection();
      const sheet = sheetRef.current;
      if (
        !selection ||
        selection.rangeCount === 0 ||
        selection.isCollapsed ||
        selection.toString().trim() === "" ||
        !sheet ||
        !selection.anchorNode ||
        !sheet.contains(selection.anchorNode)
      ) {
        if (store.get().toolbar.visible) store.set({ toolbar: HIDDEN });
        return;
      }
      const rect = selection.getRangeAt(0).getBoundingClientRect();
      store.set({ toolbar: { top: rect.top + window.scrollY - 48, left: rect.left + window.scrollX + rect.width / 2, visible: true } });
    },

    /** Stops the input guard's timer; the page calls it when it ends. */
    dispose: () => clearTimeout(guard.timer),
  };
}

export type ZenMode = ReturnType<typeof createZenMode>;

/** While zen mode is on: the sheet is filled on entering and on every loaded text, and the selection toolbar follows the selection. */
export function useZenSheet(zen: ZenMode, editor: Pick<EditorArea, "store">) {
  const on = useStore(zen.store, (s) => s.on);
  const loads = useStore(editor.store, (s) => s.loads);
  useLayoutEffect(() => {
    if (on) zen.fillSheet();
  }, [zen, on, loads]);

  useEffect(() => {
    if (!on) return;
    const onSelection = () => zen.followSelection();
    document.addEventListener("selectionchange", onSelection);
    return () => document.removeEventListener("selectionchange", onSelection);
  }, [zen, on]);
}
