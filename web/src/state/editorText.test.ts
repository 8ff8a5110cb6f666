import { EditorSelection, EditorState, type Transaction } from "@codemirror/state";
import { describe, expect, it, vi } from "vitest";
import { EditorText, enterKey } from "./editorText";

// "|" marks the caret in the text before and after Enter.
function enter(withCaret: string): string {
  const caret = withCaret.indexOf("|");
  let state = EditorState.create({ doc: withCaret.replace("|", ""), selection: EditorSelection.cursor(caret) });
  const handled = enterKey({ state, dispatch: (tr: Transaction) => (state = tr.state) });
  expect(handled).toBe(true);
  const text = state.doc.toString();
  const at = state.selection.main.head;
  return text.slice(0, at) + "|" + text.slice(at);
}

describe("Enter continues a list item", () => {
  it.each([
    ["dash", "- one|", "- one\n- |"],
    ["star", "* one|", "* one\n* |"],
    ["plus", "+ one|", "+ one\n+ |"],
    ["wide spacing", "-   one|", "-   one\n-   |"],
    ["tab spacing", "-\tone|", "-\tone\n-\t|"],
    ["indent", "    - deep|", "    - deep\n    - |"],
    ["open task", "- [ ] todo|", "- [ ] todo\n- [ ] |"],
    ["checked task stays checked", "- [x] done|", "- [x] done\n- [x] |"],
    ["upper-case check", "* [X]  done|", "* [X]  done\n* [X]  |"],
    ["numbered with a point", "1. one|", "1. one\n2. |"],
    ["numbered with a parenthesis and indent", "  3) three|", "  3) three\n  4) |"],
    ["leading zeros are lost", "007. bond|", "007. bond\n8. |"],
    ["a long number stays exact", "12345678901234567890. x|", "12345678901234567890. x\n12345678901234567891. |"],
    ["text after the caret follows the new marker", "- one| two", "- one\n- | two"],
    ["only the current line counts", "plain\n- a|\nnext", "plain\n- a\n- |\nnext"],
    ["Japanese item", "- 日本語の項目|", "- 日本語の項目\n- |"],
  ])("%s", (_, before, after) => {
    expect(enter(before)).toBe(after);
  });
});

describe("Enter on an empty item ends the list", () => {
  it.each([
    ["a dash and a space", "- a\n- |", "- a\n|"],
    ["a number, a point and a space", "11. a\n12. |", "11. a\n|"],
    ["an empty task", "- [ ] |", "|"],
    ["only spaces after the marker", "* a\n*    |", "* a\n|"],
    ["indented", "  - |", "|"],
    // The caret just after the marker of an item with text after it: the marker goes, the text stays.
    ["caret after the marker", "- a\n- |rest", "- a\n|rest"],
  ])("%s", (_, before, after) => {
    expect(enter(before)).toBe(after);
  });
});

describe("Enter inserts a plain line break, carrying no indent", () => {
  it.each([
    ["a lone dash", "-|", "-\n|"],
    ["three dashes", "---|", "---\n|"],
    ["a marker without a space", "-item|", "-item\n|"],
    ["a number without a delimiter", "12 items|", "12 items\n|"],
    ["a marker later on the line", "see - this|", "see - this\n|"],
    ["an empty line", "- a\n|", "- a\n\n|"],
    ["an indented line", "    code|", "    code\n|"],
  ])("%s", (_, before, after) => {
    expect(enter(before)).toBe(after);
  });
});

function editorText() {
  const events = { edited: vi.fn(), changed: vi.fn() };
  const text = new EditorText(events, { scroll: () => undefined, contextMenu: () => undefined });
  return { text, events };
}

describe("the working text", () => {
  it("tells edits by the person from loaded texts", () => {
    const { text, events } = editorText();
    text.load("alpha", "/w/a.md");
    expect([events.edited.mock.calls.length, events.changed.mock.calls.length]).toEqual([0, 1]);
    text.edit("alpha beta");
    expect([events.edited.mock.calls.length, events.changed.mock.calls.length]).toEqual([1, 2]);
  });

  it("changes only the part of the text that differs, so the selection stays where it was", () => {
    const { text } = editorText();
    text.load("one two three", "/w/a.md");
    text.select({ from: 8, to: 13 });
    text.edit("one 2 three");
    expect([text.text(), text.slice(text.selection())]).toEqual(["one 2 three", "three"]);
  });
});

describe("undo history", () => {
  it("is each document's own, and comes back when the document is shown again", () => {
    const { text } = editorText();
    text.load("alpha", "/w/a.md");
    text.edit("alpha edited");
    text.load("beta", "/w/b.md");
    // Nothing of a.md's history reaches b.md.
    expect([text.undo(), text.text()]).toEqual([false, "beta"]);
    text.load("alpha edited", "/w/a.md");
    expect([text.undo(), text.text()]).toEqual([true, "alpha"]);
    expect([text.redo(), text.text()]).toEqual([true, "alpha edited"]);
  });

  it("starts anew when the document comes back with another text", () => {
    const { text } = editorText();
    text.load("alpha", "/w/a.md");
    text.edit("alpha edited");
    text.load("beta", "/w/b.md");
    text.load("alpha changed on disk", "/w/a.md");
    expect([text.undo(), text.text()]).toEqual([false, "alpha changed on disk"]);
  });

  it("takes a reload of the same document as one step of its own, and a new rendering as a fresh start", () => {
    const { text } = editorText();
    text.load("alpha", "/w/a.md");
    text.edit("alpha edited");
    text.load("alpha from disk", "/w/a.md", true);
    expect([text.undo(), text.text()]).toEqual([true, "alpha edited"]);
    expect([text.undo(), text.text()]).toEqual([true, "alpha"]);
    text.load("アルファ", "/w/a.md");
    expect([text.undo(), text.text()]).toEqual([false, "アルファ"]);
  });

  it("keeps the histories of the latest documents only", () => {
    const { text } = editorText();
    text.load("first", "/w/0.md");
    text.edit("first edited");
    for (let i = 1; i <= 16; i++) text.load(`doc ${i}`, `/w/${i}.md`);
    text.load("first edited", "/w/0.md");
    expect(text.undo()).toBe(false);
  });

  it("survives drawing the editor and taking it away", () => {
    const { text } = editorText();
    const parent = document.createElement("div");
    document.body.append(parent);
    text.load("alpha", "/w/a.md");
    text.mount(parent);
    text.edit("alpha edited");
    text.unmount();
    text.mount(parent);
    expect([text.undo(), text.text()]).toEqual([true, "alpha"]);
    text.unmount();
    parent.remove();
  });

  it("does nothing while the editor is locked", () => {
    const { text } = editorText();
    text.load("alpha", "/w/a.md");
    text.edit("alpha edited");
    text.setLocked(true);
    expect([text.undo(), text.text()]).toEqual([false, "alpha edited"]);
  });
});
