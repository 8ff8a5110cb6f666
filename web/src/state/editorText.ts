// The open document's working text, held by the code editor's own state (not by React): the view
// only draws the lines in sight, so a key costs the same in a 2 KB and a 1 MB document.
import {
  Annotation,
  Compartment,
  EditorSelection,
  EditorState,
  Transaction,
  type Extension,
  type StateCommand,
  type Text,
  type TransactionSpec,
} from "@codemirror/state";
import { EditorView, keymap, placeholder } from "@codemirror/view";
import { deleteCharBackward, history, insertNewline, isolateHistory, redo, standardKeymap, undo } from "@codemirror/commands";
import { listEnter } from "../editing/listContinuation";
import { isComposing } from "../keyboard";
import { noteInput } from "./inputSettled";

export const PLACEHOLDER = "マークダウンで文章を入力...";

/** Documents whose undo history is kept while another one is open. */
export const KEPT_HISTORIES = 16;

/** Marks a text put in from elsewhere (opening, reloading): not an edit by the person. */
const loaded = Annotation.define<boolean>();

export interface TextRange {
  from: number;
  to: number;
}

export interface EditorTextEvents {
  /** The person changed the text (typing, undo, a menu action...); runs at once, per change. */
  edited(): void;
  /** The text changed in any way, an edit or a load; runs at once, per change. */
  changed(): void;
}

export interface EditorTextDom {
  scroll(event: Event): void;
  contextMenu(event: MouseEvent): void;
}

// Enter that confirms an input method's conversion is the input method's: no line break, no list.
let enterConfirmsConversion = false;

/**
 * Enter continues a list item or ends the list on an empty one; otherwise, and over a selection, it
 * is a plain line break (no indentation carried over).
 */
export const enterKey: StateCommand = (target) => {
  if (enterConfirmsConversion) return false;
  const { state } = target;
  const range = state.selection.main;
  if (!range.empty) return insertNewline(target);
  const line = state.doc.lineAt(range.head);
  const enter = listEnter(line.text.slice(0, range.head - line.from));
  if (!enter) return insertNewline(target);
  const change = enter.end ? { from: line.from, to: range.head, insert: "" } : { from: range.head, insert: enter.insert };
  const caret = enter.end ? line.from : range.head + enter.insert.length;
  target.dispatch(state.update({ changes: change, selection: { anchor: caret }, scrollIntoView: true, userEvent: "input" }));
  return true;
};

/** The diff of two texts as one change: the part between their common start and end. */
function changeBetween(before: string, after: string) {
  const limit = Math.min(before.length, after.length);
  let start = 0;
  while (start < limit && before.charCodeAt(start) === after.charCodeAt(start)) start++;
  let end = 0;
  while (end < limit - start && before.charCodeAt(before.length - 1 - end) === after.charCodeAt(after.length - 1 - end)) end++;
  return { from: start, to: before.length - end, insert: after.slice(start, after.length - end) };
}

let adoptedRules: { sheet: CSSStyleSheet; text: string } | null = null;

/**
 * The editor writes its own style rules into a style element, which the page's content-security
 * policy refuses to apply; the same rules go in through the CSSOM, which it allows.
 */
function adoptEditorRules(doc: Document) {
  if (typeof CSSStyleSheet !== "function" || !("adoptedStyleSheets" in doc)) return;
  const text = [...doc.head.querySelectorAll("style")].map((tag) => tag.textContent).join("\n");
  if (adoptedRules?.text === text) return;
  if (!adoptedRules) {
    adoptedRules = { sheet: new CSSStyleSheet(), text: "" };
    doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, adoptedRules.sheet];
  }
  adoptedRules.sheet.replaceSync(text);
  adoptedRules.text = text;
}

/** CodeMirror keeps the DOM observer's queue to itself; flushing it takes input the view has not read yet. */
interface ObservedView {
  observer?: { forceFlush?(): void };
}

/**
 * The working text and its editor. A view exists only while the plain editor is drawn; without one
 * the state lives on here, so the text, selection and history outlast the preview mode and zen mode.
 * Each document keeps its own undo history (the latest KEPT_HISTORIES of them).
 */
export class EditorText {
  private state: EditorState;
  private view: EditorView | null = null;
  private scroll: ReturnType<EditorView["scrollSnapshot"]> | null = null;
  /** Whose text the state holds (the document's path), and the histories of the others. */
  private key: string | null = null;
  private readonly kept = new Map<string, EditorState>();
  private readonly lock = new Compartment();
  private locked = false;
  private cache: { doc: Text; text: string } | null = null;
  private readonly extensions: Extension;

  constructor(
    private readonly events: EditorTextEvents,
    private readonly dom: EditorTextDom,
  ) {
    this.extensions = [
      history(),
      EditorView.domEventObservers({
        keydown: (event) => {
          noteInput();
          enterConfirmsConversion = isComposing(event);
        },
        compositionend: noteInput,
      }),
      keymap.of([
        { key: "Enter", run: enterKey, shift: insertNewline },
        { key: "Mod-z", run: undo, preventDefault: true },
        { key: "Mod-y", run: redo, preventDefault: true },
        { key: "Mod-Shift-z", run: redo, preventDefault: true },
        ...standardKeymap.filter((binding) => binding.key !== "Enter"),
      ]),
      EditorView.lineWrapping,
      placeholder(PLACEHOLDER),
      EditorView.contentAttributes.of({ class: "markdown-textarea", spellcheck: "false", "aria-label": PLACEHOLDER }),
      EditorView.domEventHandlers({
        scroll: (event) => this.dom.scroll(event),
        contextmenu: (event) => {
          this.dom.contextMenu(event);
          return true;
        },
      }),
      this.lock.of([]),
    ];
    this.state = this.create("");
  }

  private create(doc: string): EditorState {
    return EditorState.create({ doc, extensions: this.extensions });
  }

  private lockExtension(): Extension {
    return this.locked ? [EditorView.editable.of(false), EditorState.readOnly.of(true)] : [];
  }

  private current(): EditorState {
    return this.view ? this.view.state : this.state;
  }

  private noticed(transactions: readonly Transaction[]) {
    if (!transactions.some((tr) => tr.docChanged)) return;
    if (transactions.some((tr) => tr.docChanged && !tr.annotation(loaded))) this.events.edited();
    this.events.changed();
  }

  private dispatch(spec: TransactionSpec | Transaction) {
    if (this.view) {
      this.view.dispatch(spec as TransactionSpec);
      return;
    }
    const tr = spec instanceof Transaction ? spec : this.state.update(spec);
    this.state = tr.state;
    this.noticed([tr]);
  }

  /** Puts a whole new state in (another document, or a fresh history). */
  private install(state: EditorState) {
    if (this.view) this.view.setState(state);
    else this.state = state;
    // A stored state carries the lock as it was when it was stored.
    this.dispatch({ effects: this.lock.reconfigure(this.lockExtension()) });
    this.events.changed();
  }

  /** Draws the editor into parent; the state (and scroll position) it had before is kept. */
  mount(parent: HTMLElement): EditorView {
    this.unmount();
    this.view = new EditorView({
      state: this.state,
      parent,
      scrollTo: this.scroll ?? undefined,
      dispatchTransactions: (transactions, view) => {
        view.update(transactions);
        this.noticed(transactions);
      },
    });
    adoptEditorRules(parent.ownerDocument);
    return this.view;
  }

  unmount() {
    if (!this.view) return;
    this.flush();
    this.scroll = this.view.scrollSnapshot();
    this.state = this.view.state;
    this.view.destroy();
    this.view = null;
  }

  /** The editor's view while it is drawn. */
  get editorView(): EditorView | null {
    return this.view;
  }

  /** Reads input the view has seen in its DOM but not taken into its state yet. */
  flush() {
    (this.view as ObservedView | null)?.observer?.forceFlush?.();
  }

  /** The whole text, with every key the view has received. */
  text(): string {
    this.flush();
    const doc = this.current().doc;
    if (this.cache?.doc !== doc) this.cache = { doc, text: doc.toString() };
    return this.cache.text;
  }

  get length(): number {
    return this.current().doc.length;
  }

  setLocked(locked: boolean) {
    if (this.locked === locked) return;
    this.locked = locked;
    this.dispatch({ effects: this.lock.reconfigure(this.lockExtension()) });
  }

  /**
   * A text from elsewhere for the document `key`. With keepHistory, and the same document, the new
   * text is one undoable step (a reload from disk). Otherwise the document gets the history it had
   * when it last showed exactly this text (switching back to it), or a fresh one.
   */
  load(text: string, key: string | null, keepHistory = false) {
    const state = this.current();
    if (keepHistory && key !== null && key === this.key) {
      const before = this.text();
      if (before !== text) {
        this.dispatch({
          changes: changeBetween(before, text),
          // One undoable step of its own, never merged with the typing around it.
          annotations: [loaded.of(true), isolateHistory.of("full")],
        });
      }
      return;
    }
    if (this.key !== null) {
      this.kept.delete(this.key);
      this.kept.set(this.key, state);
      while (this.kept.size > KEPT_HISTORIES) this.kept.delete(this.kept.keys().next().value!);
    }
    let next = key === null ? undefined : this.kept.get(key);
    if (key !== null) this.kept.delete(key);
    if (next && (next.doc.length !== text.length || next.doc.toString() !== text)) next = undefined;
    this.key = key;
    this.scroll = null;
    this.install(next ?? this.create(text));
  }

  /** A change the person made to the whole text (zen mode, replace all): only the part that differs changes. */
  edit(text: string) {
    const before = this.text();
    if (before === text) return;
    this.dispatch({ changes: changeBetween(before, text), userEvent: "input" });
  }

  /** The person replaced a range (a cut, a paste, one find hit); the caret goes to `caret` when given. */
  replaceRange(range: TextRange, insert: string, caret?: number) {
    this.dispatch({
      changes: { from: range.from, to: range.to, insert },
      selection: caret === undefined ? undefined : { anchor: caret },
      scrollIntoView: true,
      userEvent: "input",
    });
  }

  selection(): TextRange {
    this.flush();
    const { from, to } = this.current().selection.main;
    return { from, to };
  }

  slice(range: TextRange): string {
    return this.current().doc.sliceString(range.from, range.to);
  }

  /** Selects a range; with `atFraction`, its line is scrolled to that height of the view. */
  select(range: TextRange, atFraction?: number) {
    const view = this.view;
    const effects =
      view && atFraction !== undefined
        ? EditorView.scrollIntoView(range.from, { y: "start", yMargin: atFraction * view.scrollDOM.clientHeight })
        : undefined;
    this.dispatch({ selection: EditorSelection.single(range.from, range.to), effects });
  }

  selectAll() {
    this.dispatch({ selection: EditorSelection.single(0, this.length) });
  }

  focus() {
    this.view?.focus();
  }

  /** The editor's element is the focused one (also while a menu of the window is open). */
  hasFocus(): boolean {
    return this.view !== null && this.view.contentDOM.ownerDocument.activeElement === this.view.contentDOM;
  }

  /**
   * A key typed while the editor had the focus that reached the page after a click had taken the
   * focus away (the click overtook it on its way): it is typed into the editor still. Characters,
   * Enter and Backspace; false for any other key.
   */
  typeLate(event: KeyboardEvent): boolean {
    if (this.locked || event.ctrlKey || event.metaKey || event.altKey || isComposing(event)) return false;
    const target = { state: this.current(), dispatch: (tr: Transaction) => this.dispatch(tr) };
    if (event.key === "Enter") return enterKey(target);
    if (event.key === "Backspace") return this.view ? deleteCharBackward(this.view) : false;
    if ([...event.key].length !== 1) return false;
    this.dispatch(target.state.update(target.state.replaceSelection(event.key), { userEvent: "input.type", scrollIntoView: true }));
    return true;
  }

  undo(): boolean {
    return this.command(undo);
  }

  redo(): boolean {
    return this.command(redo);
  }

  private command(run: StateCommand): boolean {
    if (this.locked) return false;
    return run({ state: this.current(), dispatch: (tr) => this.dispatch(tr) });
  }
}
