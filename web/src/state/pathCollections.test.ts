import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { readSettings, type StoredSettings } from "../settings";
import { createPathCollections } from "./pathCollections";

let settings: StoredSettings;
let toasts: string[];
const clipboard = { writeText: vi.fn(async (_: string) => undefined) };

beforeEach(() => {
  settings = {
    ...readSettings({ getItem: () => null, setItem: () => undefined, removeItem: () => undefined }),
    workBoardPaths: ["/w/a"],
    markedPaths: [],
  };
  toasts = [];
  clipboard.writeText.mockReset();
  Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
});

afterEach(() => vi.restoreAllMocks());

const collections = () =>
  createPathCollections({
    settings: () => settings,
    updateSetting: (key, value) => void (settings = { ...settings, [key]: value }),
    showToast: (message) => toasts.push(message),
  });

// Each step acts on the settings as the step before left them.
it.each([
  { steps: ["board /w/b"], board: ["/w/a", "/w/b"], pins: [], said: ["作業ボードに置きました"] },
  { steps: ["board /w/a"], board: [], pins: [], said: ["作業ボードから外しました"] },
  {
    steps: ["pin /w/a", "pin /w/b", "pin /w/a"],
    board: ["/w/a"],
    pins: ["/w/b"],
    said: ["フルパスコピー用にピン止めしました", "フルパスコピー用にピン止めしました", "コピー用ピンを外しました"],
  },
  {
    steps: ["pin /w/a", "clearPins", "clearBoard"],
    board: [],
    pins: [],
    said: ["フルパスコピー用にピン止めしました", "コピー用ピンを空にしました", "作業ボードを空にしました"],
  },
])("$steps leaves the board $board and the pins $pins", ({ steps, board, pins, said }) => {
  const area = collections();
  for (const step of steps) {
    const [action, path = ""] = step.split(" ");
    if (action === "board") area.toggleBoard(path);
    else if (action === "pin") area.togglePin(path);
    else if (action === "clearPins") area.clearPins();
    else area.clearBoard();
  }
  expect([settings.workBoardPaths, settings.markedPaths, toasts]).toEqual([board, pins, said]);
});

it.each([
  { pins: [], fails: false, written: [], said: "コピー用ピンがありません" },
  { pins: ["/w/a", "/w/b c"], fails: false, written: [["/w/a\n/w/b c"]], said: "ピン止めしたフルパスをコピーしました" },
  { pins: ["/w/a"], fails: true, written: [["/w/a"]], said: "コピーに失敗しました" },
])("copies the pins $pins as lines, failing: $fails", async ({ pins, fails, written, said }) => {
  settings.markedPaths = pins;
  if (fails) clipboard.writeText.mockRejectedValueOnce(new Error("denied"));
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  await collections().copyAllPins();
  expect([clipboard.writeText.mock.calls, toasts]).toEqual([written, [said]]);
});
