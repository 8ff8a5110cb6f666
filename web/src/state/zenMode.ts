import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { zenMarkdown, zenSheetHtml } from "../editing/zenMarkdown";
import type { EditorArea } from "./editor";
import { useStore } from "./store";

export const INPUT_GUARD_MS = 50;

export type ZenTheme = "sepia" | "midnight" | "slate";
export type ZenFont = "serif" | "sans";

export interface SelectionToolbar {
  top: number;
  left: number;
  visible: boolean;
}

const HIDDEN: SelectionToolbar = { top: 0, left: 0, visible: false };

/**
 * Zen mode: the full-window sheet on which the rendered document is edited directly. Every input is
 * converted back into the editor text. The sheet is filled when zen mode starts and on every text
 * loaded into the editor; the input guard only keeps the sheet from being rebuilt from its own
 * conversion while the user types.
 */
export function useZenMode(editor: EditorArea, showToast: (message: string) => void) {
  const [on, setOn] = useState(false);
  const [theme, setTheme] = useState<ZenTheme>("sepia");
  const [font, setFont] = useState<ZenFont>("serif");
  const [toolbar, setToolbar] = useState<SelectionToolbar>(HIDDEN);
  const sheetRef = useRef<HTMLDivElement | null>(null);
  const guard = useRef<{ timer: ReturnType<typeof setTimeout> | undefined; output: string | null }>({
    timer: undefined,
    output: null,
  });
  // The load the sheet was last filled from: input on a sheet that shows an older load is not taken.
  const filledFor = useRef(-1);

  const enter = useCallback(() => {
    setOn(true);
    showToast("集中執筆モードを起動しました (Esc で終了)");
  }, [showToast]);

  const leave = useCallback(() => {
    setOn(false);
    setToolbar(HIDDEN);
    showToast("通常モードに戻りました");
  }, [showToast]);

  const { currentText, now, edit } = editor;
  const loads = useStore(editor.store, (s) => s.loads);
  useLayoutEffect(() => {
    const sheet = sheetRef.current;
    if (!on || !sheet) return;
    const text = currentText();
    const own = guard.current;
    if (own.timer !== undefined && own.output === text && filledFor.current === now().loads) return;
    sheet.innerHTML = zenSheetHtml(text);
    filledFor.current = now().loads;
  }, [on, loads, currentText, now]);

  /** The sheet's content becomes the editor text (and counts as unsaved). */
  const convertBack = useCallback(() => {
    const sheet = sheetRef.current;
    if (!sheet || filledFor.current !== now().loads) return;
    const own = guard.current;
    clearTimeout(own.timer);
    const markdown = zenMarkdown(sheet);
    own.output = markdown;
    own.timer = setTimeout(() => {
      own.timer = undefined;
      own.output = null;
    }, INPUT_GUARD_MS);
    edit(markdown);
  }, [edit, now]);

  useEffect(() => () => clearTimeout(guard.current.timer), []);

  // The selection toolbar follows a non-blank selection inside the sheet.
  useEffect(() => {
    if (!on) return;
    const onSelection = () => {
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
        setToolbar((shown) => (shown.visible ? HIDDEN : shown));
        return;
      }
      const rect = selection.getRangeAt(0).getBoundingClientRect();
      setToolbar({
        top: rect.top + window.scrollY - 48,
        left: rect.left + window.scrollX + rect.width / 2,
        visible: true,
      });
    };
    document.addEventListener("selectionchange", onSelection);
    return () => document.removeEventListener("selectionchange", onSelection);
  }, [on]);

  return useMemo(
    () => ({ on, enter, leave, theme, setTheme, font, setFont, toolbar, sheetRef, convertBack }),
    [on, enter, leave, theme, font, toolbar, convertBack],
  );
}

export type ZenMode = ReturnType<typeof useZenMode>;
