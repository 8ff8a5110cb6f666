// @vitest-environment node
import { describe, expect, it } from "vitest";
import { makeAccessToken, needsNewToken } from "./token";

describe("needsNewToken", () => {
  it.each([
    [null, true],
    [undefined, true],
    ["", true],
    ["a".repeat(23), true],
    ["a".repeat(24), false],
    ["x".repeat(48), false],
  ])("%s -> %s", (token, expected) => {
    expect(needsNewToken(token)).toBe(expected);
  });
});

describe("makeAccessToken", () => {
  it("writes each of the 24 bytes as two lower-case hex digits", () => {
    const token = makeAccessToken((bytes) => bytes.map((_, i) => [0, 0x0f, 0xab, 0xff][i % 4]!));
    expect(token).toBe("000fabff".repeat(6));
  });

  it("draws from the cryptographic source: 48 hex digits, different each time", () => {
    const a = makeAccessToken();
    const b = makeAccessToken();
    expect(a).toMatch(/^[0-9a-f]{48}$/);
    expect(b).not.toBe(a);
    expect(needsNewToken(a)).toBe(false);
  });
});
