// @vitest-environment node
import { describe, expect, it } from "vitest";
import { formatSize, formatTime } from "./format";

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [null, "0 B"],
    [undefined, "0 B"],
    [1, "1 B"],
    [1000, "1000 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1075, "1 KB"], // 1.0498 rounds to 1.0, written without ".0"
    [1048575, "1024 KB"],
    [1048576, "1 MB"],
    [5.25 * 1024 * 1024, "5.3 MB"],
    [1024 ** 3, "1 GB"],
    [1024 ** 4, "1024 GB"],
    [3 * 1024 ** 5, "3145728 GB"],
  ])("Size(%s) is %s", (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });
});

describe("formatTime", () => {
  const now = new Date(2025, 5, 15, 18, 30); // 15 June 2025, local time
  const at = (...parts: [number, number, number, number?, number?]) =>
    new Date(parts[0], parts[1], parts[2], parts[3] ?? 12, parts[4] ?? 0).getTime() / 1000;

  it.each([
    ["zero", 0, ""],
    ["none", null, ""],
    ["earlier today", at(2025, 5, 15, 9, 5), "09:05"],
    ["just after midnight today", at(2025, 5, 15, 0, 1), "00:01"],
    ["yesterday", at(2025, 5, 14, 23, 59), "6/14"],
    ["the same day of another month", at(2025, 2, 15), "3/15"],
    ["this year without leading zeros", at(2025, 2, 7), "3/7"],
    ["last year", at(2024, 11, 31), "24/12/31"],
    ["a year ending in 0x", at(2005, 0, 2), "05/1/2"],
    ["the same month and day a year ago", at(2024, 5, 15, 9, 5), "24/6/15"],
  ])("%s", (_name, seconds, expected) => {
    expect(formatTime(seconds, now, "ja-JP")).toBe(expected);
  });
});
