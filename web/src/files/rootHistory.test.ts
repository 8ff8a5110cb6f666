// @vitest-environment node
// @vitest-environment node
import { describe, expect, it } from "vitest";
import { canGoBack, canGoForward, EMPTY_HISTORY, historyStep, recordRoot, type RootHistory } from "./rootHistory";

const record = (...paths: string[]) => paths.reduce(recordRoot, EMPTY_HISTORY);
const at = (history: RootHistory, position: number): RootHistory => ({ ...history, position });

describe("root history", () => {
  it.each<[string, RootHistory, string, RootHistory]>([
    ["the first root", EMPTY_HISTORY, "/p", { entries: ["/p"], position: 0 }],
    ["a new root at the end", record("/p", "/q"), "/r", { entries: ["/p", "/q", "/r"], position: 2 }],
    ["the root at the position again", record("/p", "/q"), "/q", { entries: ["/p", "/q"], position: 1 }],
    // P, Q, R at 2, back twice to P, then S: P, S at 1.
    ["a new root after going back", at(record("/p", "/q", "/r"), 0), "/s", { entries: ["/p", "/s"], position: 1 }],
    ["the next entry after going back", at(record("/p", "/q", "/r"), 0), "/q", { entries: ["/p", "/q"], position: 1 }],
  ])("%s", (_, history, path, expected) => {
    expect(recordRoot(history, path)).toEqual(expected);
  });

  it.each<[string, RootHistory, boolean, boolean, [string, number] | null, [string, number] | null]>([
    ["empty", EMPTY_HISTORY, false, false, null, null],
    ["one entry", record("/p"), false, false, null, null],
    ["at the end", record("/p", "/q", "/r"), true, false, ["/q", 1], null],
    ["in the middle", at(record("/p", "/q", "/r"), 1), true, true, ["/p", 0], ["/r", 2]],
    ["at the start", at(record("/p", "/q"), 0), false, true, null, ["/q", 1]],
  ])("%s", (_, history, back, forward, backStep, forwardStep) => {
    expect([canGoBack(history), canGoForward(history)]).toEqual([back, forward]);
    const step = (s: -1 | 1) => {
      const target = historyStep(history, s);
      return target && [target.path, target.position];
    };
    expect([step(-1), step(1)]).toEqual([backStep, forwardStep]);
  });
});
