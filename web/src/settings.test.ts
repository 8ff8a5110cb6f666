// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  encodeSetting,
  nextTheme,
  readSettings,
  typedPort,
  writeBackAtStart,
  writeSetting,
  type KeyValueStore,
  type StoredSettings,
} from "./settings";

function memoryStore(entries: Record<string, string> = {}): KeyValueStore & { data: Map<string, string> } {
  const data = new Map(Object.entries(entries));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => void data.set(key, value),
    removeItem: (key) => void data.delete(key),
  };
}

const DEFAULTS: StoredSettings = {
  theme: "light",
  bilingualMode: false,
  translationEngine: "sequoia",
  autoSave: true,
  remoteEnabled: false,
  remotePort: 8765,
  remoteAllowAllFiles: false,
  remoteLanAccess: false,
  markedPaths: [],
  workBoardPaths: [],
  seenModifiedByPath: {},
};

describe("readSettings", () => {
  it("gives the defaults for an empty store", () => {
    expect(readSettings(memoryStore())).toEqual(DEFAULTS);
  });

  it.each<[string, Record<string, string>, Partial<StoredSettings>]>([
    ["dark theme", { theme: "dark" }, { theme: "dark" }],
    ["an unknown theme is kept as it is", { theme: "solarized" }, { theme: "solarized" }],
    ["an empty theme is light", { theme: "" }, { theme: "light" }],
    ["bilingual on only for true", { bilingualMode: "true" }, { bilingualMode: true }],
    ["bilingual TRUE is off", { bilingualMode: "TRUE" }, { bilingualMode: false }],
    ["the mock engine becomes sequoia", { translationEngine: "mock" }, { translationEngine: "sequoia" }],
    ["an empty engine becomes sequoia", { translationEngine: "" }, { translationEngine: "sequoia" }],
    ["gemini stays", { translationEngine: "gemini" }, { translationEngine: "gemini" }],
    ["an unknown engine stays", { translationEngine: "deepl" }, { translationEngine: "deepl" }],
    ["auto-save off only for false", { autoSave: "false" }, { autoSave: false }],
    ["auto-save on for anything else", { autoSave: "no" }, { autoSave: true }],
    ["remote switch on for true", { remoteEnabled: "true" }, { remoteEnabled: true }],
    ["remote switch off for yes", { remoteEnabled: "yes" }, { remoteEnabled: false }],
    ["all files on for true", { remoteAllowAllFiles: "true" }, { remoteAllowAllFiles: true }],
    ["LAN on for true", { remoteLanAccess: "true" }, { remoteLanAccess: true }],
    ["a port", { remotePort: "9000" }, { remotePort: 9000 }],
    ["a port read from its leading digits", { remotePort: "8080abc" }, { remotePort: 8080 }],
    ["a port with leading blanks", { remotePort: " 1234" }, { remotePort: 1234 }],
    ["the highest port", { remotePort: "65535" }, { remotePort: 65535 }],
    ["an empty port", { remotePort: "" }, { remotePort: 8765 }],
    ["a port of letters", { remotePort: "abc" }, { remotePort: 8765 }],
    ["port 0", { remotePort: "0" }, { remotePort: 8765 }],
    ["a port above 65535", { remotePort: "70000" }, { remotePort: 8765 }],
    ["a negative port", { remotePort: "-5" }, { remotePort: 8765 }],
    [
      "pins without the number and null between two paths",
      { markedPaths: '["/a/x.md", 3, null, "/b/y.md"]' },
      { markedPaths: ["/a/x.md", "/b/y.md"] },
    ],
    ["pins that are no JSON", { markedPaths: "[/a" }, { markedPaths: [] }],
    ["pins that are an object", { markedPaths: '{"0":"/a"}' }, { markedPaths: [] }],
    ["pins that are a text", { markedPaths: '"/a"' }, { markedPaths: [] }],
    ["board entries keep their order", { workBoardPaths: '["/z", "/a", {"p":1}]' }, { workBoardPaths: ["/z", "/a"] }],
    [
      "seen times",
      { seenModifiedByPath: '{"/a.md": 1700000000, "/b.md": 5}' },
      { seenModifiedByPath: { "/a.md": 1700000000, "/b.md": 5 } },
    ],
    ["seen times that are no JSON", { seenModifiedByPath: "{" }, { seenModifiedByPath: {} }],
    ["seen times that are null", { seenModifiedByPath: "null" }, { seenModifiedByPath: {} }],
    ["seen times that are an array", { seenModifiedByPath: "[1]" }, { seenModifiedByPath: {} }],
    ["seen times without their non-number values", { seenModifiedByPath: '{"/a": "x", "/b": 2}' }, { seenModifiedByPath: { "/b": 2 } }],
  ])("%s", (_name, stored, expected) => {
    expect(readSettings(memoryStore(stored))).toEqual({ ...DEFAULTS, ...expected });
  });
});

describe("writing settings", () => {
  it("writes back the normalised lists, bilingual mode and engine at start, and nothing else", () => {
    const store = memoryStore({
      markedPaths: '["/a", 1, null, "/b"]',
      workBoardPaths: "oops",
      seenModifiedByPath: '{"/a": 7, "/b": "x"}',
      translationEngine: "mock",
      theme: "solarized",
      remotePort: "abc",
      autoSave: "nope",
    });
    writeBackAtStart(store, readSettings(store));
    expect(Object.fromEntries(store.data)).toEqual({
      markedPaths: '["/a","/b"]',
      workBoardPaths: "[]",
      seenModifiedByPath: '{"/a":7}',
      bilingualMode: "false",
      translationEngine: "sequoia",
      theme: "solarized",
      remotePort: "abc",
      autoSave: "nope",
    });
  });

  it.each<[keyof StoredSettings, StoredSettings[keyof StoredSettings], string]>([
    ["theme", "dark", "dark"],
    ["bilingualMode", true, "true"],
    ["autoSave", false, "false"],
    ["remotePort", 9000, "9000"],
    ["translationEngine", "ollama", "ollama"],
    ["markedPaths", ["/a b", "/ü"], '["/a b","/ü"]'],
    ["seenModifiedByPath", { "/a": 1 }, '{"/a":1}'],
  ])("stores %s as text", (key, value, text) => {
    expect(encodeSetting(key, value)).toBe(text);
    const store = memoryStore();
    writeSetting(store, key, value);
    expect(readSettings(store)[key]).toEqual(value);
  });
});

describe("nextTheme", () => {
  it.each([
    ["light", "dark"],
    ["dark", "light"],
    ["solarized", "light"],
    ["", "light"],
  ])("%s -> %s", (theme, expected) => {
    expect(nextTheme(theme)).toBe(expected);
  });
});

describe("typedPort", () => {
  it.each<[string, number | null]>([
    ["8765", 8765],
    [" 1 ", 1],
    ["65535", 65535],
    ["0", null],
    ["65536", null],
    ["70000", null],
    ["8765.5", null],
    ["1e3", null],
    ["-1", null],
    ["80 80", null],
    ["", null],
    ["abc", null],
  ])("%j -> %j", (text, expected) => {
    expect(typedPort(text)).toBe(expected);
  });
});
