// @vitest-environment node
import { describe, expect, it } from "vitest";
import { isComposing, isMacPlatform, shortcutFor, withShortcut, type KeyPress, type ShortcutState } from "./keyboard";

const press = (key: string, mods: Partial<Omit<KeyPress, "key">> = {}): KeyPress => ({
  key,
  metaKey: false,
  ctrlKey: false,
  shiftKey: false,
  ...mods,
});
const linux: ShortcutState = { isMac: false, zenMode: false, findBarOpen: false };
const mac: ShortcutState = { ...linux, isMac: true };

describe("isMacPlatform", () => {
  it.each([
    ["MacIntel", true],
    ["macOS", true],
    ["iMac", true],
    ["Linux x86_64", false],
    ["Win32", false],
    ["", false],
  ])("%s -> %s", (platform, expected) => {
    expect(isMacPlatform(platform)).toBe(expected);
  });
});

describe("shortcutFor", () => {
  it.each([
    ["Control+S saves off a Mac", press("s", { ctrlKey: true }), linux, "save"],
    ["Command+S does nothing off a Mac", press("s", { metaKey: true }), linux, null],
    ["Command+S saves on a Mac", press("s", { metaKey: true }), mac, "save"],
    ["Control+S does nothing on a Mac", press("s", { ctrlKey: true }), mac, null],
    ["Shift does not change the letter", press("S", { ctrlKey: true, shiftKey: true }), linux, "save"],
    ["Mod+F opens the find bar", press("f", { ctrlKey: true }), linux, "find"],
    ["Mod+Shift+O opens a folder", press("O", { ctrlKey: true, shiftKey: true }), linux, "openFolder"],
    ["Mod+O opens a file", press("o", { ctrlKey: true }), linux, "openFile"],
    ["Mod+backslash toggles the sidebar", press("\\", { ctrlKey: true }), linux, "toggleSidebar"],
    ["a backslash alone is typed", press("\\"), linux, null],
    ["a plain S is typed", press("s"), linux, null],
    ["F10 enters zen mode", press("F10"), linux, "zen"],
    ["F10 with Mod still enters zen mode", press("F10", { ctrlKey: true }), linux, "zen"],
    ["Escape passes by without zen mode or find bar", press("Escape"), linux, null],
    ["Escape leaves zen mode", press("Escape"), { ...linux, zenMode: true }, "leaveZen"],
    ["Escape closes the find bar", press("Escape"), { ...linux, findBarOpen: true }, "closeFindBar"],
    ["Escape with both leaves zen mode only", press("Escape"), { ...linux, zenMode: true, findBarOpen: true }, "leaveZen"],
  ])("%s", (_name, keys, state, expected) => {
    expect(shortcutFor(keys, state)).toBe(expected);
  });
});

describe("isComposing", () => {
  it.each([
    ["a plain Enter", false, 13, false],
    ["during a composition", true, 229, true],
    ["the Enter that ends a composition in WebKit", false, 229, true],
    ["a flag without the key code", true, 13, true],
  ])("%s", (_, composing, keyCode, expected) => {
    expect(isComposing({ isComposing: composing, keyCode })).toBe(expected);
  });
});

describe("withShortcut", () => {
  it.each([
    ["MacIntel", "ファイルを保存 (Cmd+S)"],
    ["Linux x86_64", "ファイルを保存 (Ctrl+S)"],
    ["", "ファイルを保存 (Ctrl+S)"],
  ])("names the Mod key of %s", (platform, expected) => {
    expect(withShortcut("ファイルを保存", "S", platform)).toBe(expected);
  });
});
