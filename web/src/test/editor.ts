// The plain editor as tests use it: through the code editor's own interface, as typing reaches it.
import { EditorSelection } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { drawPause } from "../state/editor";

/** The plain editor drawn in root; throws when there is none. */
export function editorView(root: ParentNode): EditorView {
  const dom = root.querySelector<HTMLElement>(".cm-editor");
  const view = dom && EditorView.findFromDOM(dom);
  if (!view) throw new Error("no plain editor");
  return view;
}

export function hasEditor(root: ParentNode): boolean {
  return root.querySelector(".cm-editor") !== null;
}

export function editorText(root: ParentNode): string {
  return editorView(root).state.doc.toString();
}

/** The editor takes no keys (its element is not editable). */
export function editorLocked(root: ParentNode): boolean {
  return !editorView(root).state.facet(EditorView.editable);
}

/** Replaces the whole text as typing over a full selection does (nothing, as for keys, while locked). */
export function setEditorText(root: ParentNode, text: string): void {
  const view = editorView(root);
  if (editorLocked(root)) return;
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, userEvent: "input.type" });
}

/** Types text at the selection, as keys do. */
export function typeInEditor(root: ParentNode, text: string): void {
  const view = editorView(root);
  view.dispatch(view.state.replaceSelection(text), { userEvent: "input.type", scrollIntoView: true });
}

export function selectInEditor(root: ParentNode, from: number, to = from): void {
  editorView(root).dispatch({ selection: EditorSelection.single(from, to) });
}

/** The selection as [from, to]. */
export function editorSelection(root: ParentNode): [number, number] {
  const { from, to } = editorView(root).state.selection.main;
  return [from, to];
}

/** A key pressed in the editor: the key-down event, default prevented when a key binding took it. */
export function pressInEditor(root: ParentNode, init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  editorView(root).contentDOM.dispatchEvent(event);
  return event;
}

/** Waits until the page has drawn the text again (it follows the editor once typing pauses). */
export function textDrawn(root: ParentNode): Promise<void> {
  return new Promise((done) => setTimeout(done, drawPause(editorView(root).state.doc.length) + 10));
}
