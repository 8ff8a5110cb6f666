import { useEffect, useMemo, useRef, useState } from "react";
import { findHits, replaceHits, replaceOne, steppedIndex } from "../editing/findReplace";
import type { EditorArea } from "./editor";
import { createStore, useStore } from "./store";

export const SELECTION_TERM_LIMIT = 120;

/** Where a selected hit's line is put: this fraction of the editor's height from its top. */
export const HIT_LINE_AT = 0.35;

interface FindBarState {
  open: boolean;
  input: string;
  activeTerm: string;
  replacement: string;
  index: number;
  /** Bumped by every user action that should select the current hit. */
  selectRequest: number;
}

type Hits = ReturnType<typeof findHits>;

/** Typing may remove hits: the index is clamped when read, so the caret stays where the user types. */
const clamped = (hits: Hits, index: number) => (hits.length === 0 ? 0 : Math.min(index, hits.length - 1));

/**
 * The find and replace bar over the open document's text, made once per page. Hits follow the drawn
 * text as it is typed without moving the caret; the current hit is selected when the user searches,
 * steps or replaces, when the view changes and when a document's text is loaded.
 */
export function createFindBar(
  editor: Pick<EditorArea, "now" | "code" | "currentText" | "edit" | "setViewMode">,
  showToast: (message: string) => void,
) {
  const store = createStore<FindBarState>({ open: false, input: "", activeTerm: "", replacement: "", index: 0, selectRequest: 0 });
  const now = store.get;
  const { code, currentText, setViewMode } = editor;
  const inputRef: { current: HTMLInputElement | null } = { current: null };

  // The hits of the drawn text, counted once per text and term.
  let counted: { text: string; term: string; hits: Hits } = { text: "", term: "", hits: [] };
  const hitsOf = (text: string, term: string): Hits => {
    if (counted.text !== text || counted.term !== term) counted = { text, term, hits: findHits(text, term) };
    return counted.hits;
  };
  const hitsNow = () => hitsOf(editor.now().text, now().activeTerm);
  const currentNow = () => clamped(hitsNow(), now().index);

  const selectCurrent = (switchToEdit: boolean) => {
    const hit = hitsNow()[currentNow()];
    if (!hit) return;
    if (editor.now().viewMode === "preview") {
      if (!switchToEdit) return;
      setViewMode("edit");
    }
    requestAnimationFrame(() => {
      // The text may have changed since the hits were counted: a hit is selected only where it still lies.
      if (hit.end > code.length) return;
      code.focus();
      code.select({ from: hit.start, to: hit.end }, HIT_LINE_AT);
    });
  };

  const focusInput = () => {
    setTimeout(() => {
      inputRef.current?.focus();
      inputRef.current?.select();
    }, 0);
  };

  const goTo = (index: number) => store.set((s) => ({ index, selectRequest: s.selectRequest + 1 }));

  /** Searches the typed term and goes to the hit one step from the current one (the first for 0). */
  const search = (step: number) => {
    const { input, activeTerm, index } = now();
    const term = input.trim();
    if (term === "") {
      store.set({ activeTerm: "", index: 0 });
      focusInput();
      return;
    }
    // A new term's hits are a new list: the step applies to the index as it stands.
    const from = term === activeTerm ? currentNow() : index;
    store.set({ activeTerm: term });
    const found = findHits(currentText(), term);
    if (found.length === 0) {
      store.set({ index: 0 });
      showToast("一致する文字列がありません");
      return;
    }
    goTo(steppedIndex(from, step, found.length));
  };

  return {
    store,
    now,
    inputRef,
    hitsOf,
    selectCurrent,
    search,
    step(by: number) {
      const { activeTerm, input } = now();
      if (activeTerm === "" || activeTerm !== input.trim()) {
        search(by);
        return;
      }
      const count = hitsNow().length;
      if (count === 0) {
        showToast("一致する文字列がありません");
        return;
      }
      goTo(steppedIndex(currentNow(), by, count));
    },
    replaceCurrent() {
      const done = replaceOne(currentText(), hitsNow(), currentNow(), now().replacement);
      if (!done) {
        showToast("置換する一致がありません");
        return;
      }
      editor.edit(done.text);
      goTo(done.index);
    },
    replaceAll() {
      const all = hitsNow();
      if (all.length === 0) {
        showToast("置換する一致がありません");
        return;
      }
      editor.edit(replaceHits(currentText(), all, now().replacement));
      goTo(0);
      showToast(`${all.length}件を置換しました`);
    },
    /** Mod+F: the bar opens on the plain editor's short one-line selection, if any. */
    openBar() {
      if (!editor.now().openDocument) {
        showToast("ファイルを開いてから検索してください");
        return;
      }
      if (editor.now().viewMode === "preview") setViewMode("edit");
      if (code.editorView) {
        const selected = code.slice(code.selection());
        if (selected !== "" && !selected.includes("\n") && selected.length <= SELECTION_TERM_LIMIT) {
          store.set({ input: selected, index: 0 });
        }
      }
      store.set({ open: true });
      focusInput();
    },
    /** Opens the bar on a term and goes to its first hit in the open document. */
    openOnTerm(term: string) {
      store.set({ input: term, activeTerm: term, open: true });
      goTo(0);
    },
    close() {
      store.set({ open: false });
      setTimeout(() => code.focus(), 0);
    },
    setInput: (input: string) => store.set({ input }),
    setReplacement: (replacement: string) => store.set({ replacement }),
    /** Another document starts at its first hit. */
    resetIndex: () => store.set({ index: 0 }),
  };
}

export type FindBarArea = ReturnType<typeof createFindBar>;

/**
 * The find bar, made once per page: it selects its hit when asked and when the view or the loaded
 * text changes, and another document starts at its first hit.
 */
export function useFindBar(editor: EditorArea, showToast: (message: string) => void): FindBarArea {
  const [area] = useState(() => createFindBar(editor, showToast));
  const open = useStore(area.store, (s) => s.open);
  const selectRequest = useStore(area.store, (s) => s.selectRequest);
  const viewMode = useStore(editor.store, (s) => s.viewMode);
  const loads = useStore(editor.store, (s) => s.loads);
  const path = useStore(editor.store, (s) => s.openDocument?.path ?? null);
  const { selectCurrent, resetIndex } = area;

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

  useEffect(() => resetIndex(), [path, resetIndex]);
  return area;
}

/** What the bar draws: its state and its hits in the text as drawn now. */
export function useFindBarView(area: FindBarArea, editor: Pick<EditorArea, "store">) {
  const state = useStore(area.store, (s) => s);
  const text = useStore(editor.store, (s) => s.text);
  const hits = area.hitsOf(text, state.activeTerm);
  const { activeTerm, input, index } = state;
  const canReplace = activeTerm !== "" && activeTerm === input.trim() && hits.length > 0;
  return useMemo(() => ({ ...area, ...state, hits, index: clamped(hits, index), canReplace }), [area, state, hits, index, canReplace]);
}
