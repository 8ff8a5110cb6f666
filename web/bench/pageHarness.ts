// What the page benchmarks share: the page rendered into jsdom with React's production build and a
// bridge that answers at once, waiting for it, and the figures' arithmetic.

import type { EditorView } from "@codemirror/view";
import { editorView, hasEditor } from "../src/test/editor";
import { createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { App } from "../src/App";
import type { DirectoryTree, FileEntry } from "../src/generated/bridge";
import { installRecordingBridge, type RecordingBridge } from "../src/test/recordingBridge";

export { markdownDocument, percentile } from "./documentsAndFigures.mjs";

export const sleep = (ms: number) => new Promise((done) => setTimeout(done, Math.max(0, ms)));
export const microtasks = async (n = 5) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};

/** Waits, checking after every task, until the condition holds; the time when it first held. */
export async function until(condition: () => boolean, limitMs = 600_000): Promise<number> {
  const start = performance.now();
  for (;;) {
    if (condition()) return performance.now();
    if (performance.now() - start > limitMs) throw new Error("timed out waiting for the page");
    await sleep(0);
  }
}

/** Whether React has committed a render since the given time (see reactCommits.ts). */
export const committedSince = (time: number) => {
  const commits = globalThis.__pageBenchCommits;
  return commits.length > 0 && commits[commits.length - 1]! >= time;
};

export const ms = (value: number) => `${value.toFixed(1)} ms`;

export interface Page {
  bridge: RecordingBridge;
  container: HTMLElement;
  root: Root;
  /** The plain editor's view, when it is drawn. */
  editor(): EditorView | null;
  /** The plain editor's whole text, when it is drawn. */
  editorText(): string | null;
  preview(): HTMLElement | null;
  close(): void;
}

/**
 * The page rendered with a bridge that answers at once: the secrets, the index status, the recent
 * list, the open-folder dialog ("/w"), reads with documentText and listings with the root's entries.
 * setUp may answer more commands, or the same ones differently.
 */
export async function startPage(
  rootEntries: FileEntry[] | DirectoryTree,
  documentText: string,
  setUp?: (bridge: RecordingBridge) => void,
): Promise<Page> {
  localStorage.clear();
  const bridge = installRecordingBridge();
  bridge.respond("read_secret", () => ({ ok: "0123456789abcdef".repeat(3) }));
  bridge.respond("get_search_index_status", () => ({
    ok: { state: "ready", file_count: 1, stale_count: 0, last_scan_time: null, source: "index" },
  }));
  bridge.respond("get_recent_files", () => ({ ok: [] }));
  bridge.respond("select_folder_dialog", () => ({ ok: "/w" }));
  bridge.respond("read_file_content", () => ({ ok: documentText }));
  const tree = Array.isArray(rootEntries)
    ? { current_path: "/w", current_name: "w", entries: rootEntries, has_parent: true, parent_path: null }
    : rootEntries;
  bridge.respond("get_directory_entries", () => ({ ok: tree }));
  setUp?.(bridge);
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  root.render(createElement(App));
  await until(() => container.querySelector('[title="フォルダをルートとして開く (Ctrl+Shift+O)"]') !== null);
  return {
    bridge,
    container,
    root,
    editor: () => (hasEditor(container) ? editorView(container) : null),
    editorText: () => (hasEditor(container) ? editorView(container).state.doc.toString() : null),
    preview: () => container.querySelector<HTMLElement>(".preview-wrapper"),
    close() {
      root.unmount();
      container.remove();
      bridge.uninstall();
    },
  };
}

export async function openRootFolder(page: Page, rows: number) {
  page.container.querySelector<HTMLElement>('[title="フォルダをルートとして開く (Ctrl+Shift+O)"]')!.click();
  await until(() => page.container.querySelectorAll(".tree-item").length >= rows);
}
