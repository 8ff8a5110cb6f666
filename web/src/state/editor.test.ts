import { expect, it } from "vitest";
import { splitRatioAt } from "./editor";

it.each([
  ["the middle", 500, 100, 800, 50],
  ["a quarter", 300, 100, 800, 25],
  ["the window's left edge stops at 20%", 0, 100, 800, 20],
  ["the right edge stops at 80%", 2000, 100, 800, 80],
  ["a workspace without width", 10, 0, 0, 50],
])("dragging the resizer to %s", (_, x, left, width, ratio) => {
  expect(splitRatioAt(x, left, width)).toBe(ratio);
});
