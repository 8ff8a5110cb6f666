// @vitest-environment node
import { describe, expect, it } from "vitest";
import { continueList } from "./listContinuation";

// "|" marks the caret in the text before and after Enter.
function enter(withCaret: string): string | null {
  const caret = withCaret.indexOf("|");
  const result = continueList(withCaret.replace("|", ""), caret);
  if (!result) return null;
  return result.text.slice(0, result.caret) + "|" + result.text.slice(result.caret);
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

describe("Enter inserts a plain line break", () => {
  it.each([
    ["a lone dash", "-|"],
    ["three dashes", "---|"],
    ["a marker without a space", "-item|"],
    ["a number without a delimiter", "12 items|"],
    ["plain text", "hello|"],
    ["a marker later on the line", "see - this|"],
    ["an empty line", "- a\n|"],
  ])("%s", (_, before) => {
    expect(enter(before)).toBeNull();
  });
});
