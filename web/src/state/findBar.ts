import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { findHits, replaceHits, replaceOne, steppedIndex } from "../editing/findReplace";
import type { Editor } from "./editor";

export const SELECTION_TERM_LIMIT = 120;

/** Where a selected hit's line is put: this fraction of the editor's height from its top. */
export const HIT_LINE_AT = 0.35;

/**
 * The find and replace bar over the open document's text. Hits follow the text as it is typed without
 * moving the caret; the current hit is selected when the user searches, steps or replaces, when the
 * view changes and when a document's text is loaded.
 */
export function useFindBar(editor: Editor, showToast: (message: string) => void) {
  const [open, setOpen] = useState(false);
  const [input, setInput] = useState("");
  const [activeTerm, setActiveTerm] = useState("");
  const [replacement, setReplacement] = useState("");
  const [index, setIndex] = useState(0);
  // Bumped by every user action that should select the current hit.
  const [selectRequest, setSelectRequest] = useState(0);
  const inputRef = useRef<HTMLInputElement | null>(null);

  const { text, viewMode, setViewMode, code, currentText, openDocument, loads, now } = editor;
  const hits = useMemo(() => findHits(text, activeTerm), [text, activeTerm]);
  // Typing may remove hits: the index is clamped when read, so the caret stays where the user types.
  const current = hits.length === 0 ? 0 : Math.min(index, hits.length - 1);

  const latest = useRef({ hits, current, index, viewMode });
  latest.current = { hits, current, index, viewMode };

  const selectCurrent = useCallback(
    (switchToEdit: boolean) => {
      const { hits: all, current: at, viewMode: mode } = latest.current;
      const hit = all[at];
      if (!hit) return;
      if (mode === "preview") {
        if (!switchToEdit) return;
        setViewMode("edit");
      }
      requestAnimationFrame(() => {
        // The text may have changed since the hits were counted: a hit is selected only where it still lies.
        if (hit.end > code.length) return;
        code.focus();
        code.select({ from: hit.start, to: hit.end }, HIT_LINE_AT);
      });
    },
    [setViewMode, code],
  );

  useEffect(() => {
    if (selectRequest > 0 && open) selectCurrent(true);
  }, [selectRequest, open, selectCurrent]);

  // Following a change of view or a loaded text (and only those); choosing the preview is not undone by it.
  const reselectOn = useRef({ viewMode, loads });
  useEffect(() => {
    const before = reselectOn.current;
    reselectOn.current = { viewMode, loads };
    if (open && (before.viewMode !== viewMode || before.loads !== loads)) selectCurrent(false);
  }, [open, viewMode, loads, selectCurrent]);

  // Another document starts at its first hit.
  const path = openDocument?.path ?? null;
  useEffect(() => setIndex(0), [path]);

  const focusInput = useCallback(() => {
    setTimeout(() => {
      inputRef.current?.focus();
      inputRef.current?.select();
    }, 0);
  }, []);

  const goTo = useCallback((next: number) => {
    setIndex(next);
    setSelectRequest((n) => n + 1);
  }, []);

  /** Searches the typed term and goes to the hit one step from the current one (the first for 0). */
  const search = useCallback(
    (step: number) => {
      const term = input.trim();
      if (term === "") {
        setActiveTerm("");
        setIndex(0);
        focusInput();
        return;
      }
      setActiveTerm(term);
      const found = findHits(currentText(), term);
      if (found.length === 0) {
        setIndex(0);
        showToast("一致する文字列がありません");
        return;
      }
      // A new term's hits are a new list: the step applies to the index as it stands.
      goTo(steppedIndex(term === activeTerm ? latest.current.current : latest.current.index, step, found.length));
    },
    [input, activeTerm, currentText, showToast, focusInput, goTo],
  );

  const step = useCallback(
    (by: number) => {
      if (activeTerm === "" || activeTerm !== input.trim()) {
        search(by);
        return;
      }
      const count = latest.current.hits.length;
      if (count === 0) {
        showToast("一致する文字列がありません");
        return;
      }
      goTo(steppedIndex(latest.current.current, by, count));
    },
    [activeTerm, input, search, showToast, goTo],
  );

  const replaceCurrent = useCallback(() => {
    const done = replaceOne(currentText(), latest.current.hits, latest.current.current, replacement);
    if (!done) {
      showToast("置換する一致がありません");
      return;
    }
    editor.edit(done.text);
    goTo(done.index);
  }, [editor, currentText, replacement, showToast, goTo]);

  const replaceAll = useCallback(() => {
    const all = latest.current.hits;
    if (all.length === 0) {
      showToast("置換する一致がありません");
      return;
    }
    editor.edit(replaceHits(currentText(), all, replacement));
    goTo(0);
    showToast(`${all.length}件を置換しました`);
  }, [editor, currentText, replacement, showToast, goTo]);

  /** Mod+F: the bar opens on the plain editor's short one-line selection, if any. */
  const openBar = useCallback(() => {
    if (!now().openDocument) {
      showToast("ファイルを開いてから検索してください");
      return;
    }
    if (latest.current.viewMode === "preview") setViewMode("edit");
    if (code.editorView) {
      const selected = code.slice(code.selection());
      if (selected !== "" && !selected.includes("\n") && selected.length <= SELECTION_TERM_LIMIT) {
        setInput(selected);
        setIndex(0);
      }
    }
    setOpen(true);
    focusInput();
  }, [now, code, setViewMode, showToast, focusInput]);

  /** Opens the bar on a term and goes to its first hit in the open document. */
  const openOnTerm = useCallback(
    (term: string) => {
      setInput(term);
      setActiveTerm(term);
      setOpen(true);
      goTo(0);
    },
    [goTo],
  );

  const close = useCallback(() => {
    setOpen(false);
    setTimeout(() => code.focus(), 0);
  }, [code]);

  const canReplace = activeTerm !== "" && activeTerm === input.trim() && hits.length > 0;

  return {
    open,
    openBar,
    openOnTerm,
    close,
    input,
    setInput,
    activeTerm,
    replacement,
    setReplacement,
    hits,
    index: current,
    search,
    step,
    replaceCurrent,
    replaceAll,
    canReplace,
    inputRef,
  };
}

export type FindBar = ReturnType<typeof useFindBar>;
