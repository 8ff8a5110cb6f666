// Figures for the page's daily work, each measured with the preview shown (split view) and without it
// (edit view): typing into a 200 KB document, opening a 1 MB document, drawing a 4000-entry folder.
// The page runs in jsdom with React's production build and real timers; jsdom's DOM is much slower than
// the web view's, so the sanitiser's share (it builds DOM nodes) weighs more here than in the window.
//
// Run with bench/page/run.sh (it prints a table); nothing here asserts a speed.

import { createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { expect, it, vi } from "vitest";
import { App } from "../src/App";
import { planPreview } from "../src/editing/previewBlocks";
import type { DirectoryTree, FileEntry } from "../src/files/entries";
import { installRecordingBridge, type RecordingBridge } from "../src/test/recordingBridge";

vi.mock("../src/state/documents", async () => ({
  useDocuments: (await import("../src/test/documentsDouble")).useDocumentsDouble,
}));

const KEYSTROKES = Number(process.env.PAGE_BENCH_KEYS ?? 150);
const KEY_INTERVAL_MS = Number(process.env.PAGE_BENCH_INTERVAL_MS ?? 60);
/** "typing", "open" or "tree" runs only that measure. */
const ONLY = process.env.PAGE_BENCH_ONLY ?? "";

// A deterministic Markdown document of about the given size: headings, Japanese and English
// paragraphs with line breaks, lists, task lists, tables and code blocks.
function markdownDocument(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 1; size < bytes; i++) {
    const section =
      `## 第${i}節 Section ${i}\n\n` +
      `これは第${i}節の本文です。**強調**と _斜体_ と \`code ${i}\` と [リンク](https://example.test/${i}) があります。\n` +
      `The quick brown fox jumps over the lazy dog, paragraph ${i}, with a second line.\n\n` +
      `- 項目 ${i}-1\n- 項目 ${i}-2\n  - 入れ子の項目\n- [ ] 未完了 ${i}\n- [x] 完了 ${i}\n\n` +
      `| 列A | 列B | 列C |\n|---|---|---|\n| ${i} | 値 | 備考 |\n| ${i + 1} | 値 | 備考 |\n\n` +
      (i % 3 === 0 ? "```ts\nconst value = " + i + ";\n\nexport default value;\n```\n\n" : "") +
      `> 引用 ${i}: 読みやすさのための一文。\n\n`;
    parts.push(section);
    size += new TextEncoder().encode(section).length;
  }
  return parts.join("");
}

function folderListing(path: string, count: number): DirectoryTree {
  const entries: FileEntry[] = [];
  for (let i = 0; i < count; i++) {
    const isDir = i % 10 === 0;
    const name = isDir ? `folder-${i}` : `note-${i}.${i % 3 === 0 ? "txt" : "md"}`;
    entries.push({ name, path: `${path}/${name}`, is_dir: isDir, modified: 1_700_000_000 + i, size: isDir ? 0 : 100 + i });
  }
  return { current_path: path, current_name: "big", entries, has_parent: true, parent_path: null };
}

const sleep = (ms: number) => new Promise((done) => setTimeout(done, Math.max(0, ms)));
const microtasks = async (n = 5) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};

/** Waits, checking after every task, until the condition holds; the time when it first held. */
async function until(condition: () => boolean, limitMs = 600_000): Promise<number> {
  const start = performance.now();
  for (;;) {
    if (condition()) return performance.now();
    if (performance.now() - start > limitMs) throw new Error("timed out waiting for the page");
    await sleep(0);
  }
}

/** Whether React has committed a render since the given time (see reactCommits.ts). */
const committedSince = (time: number) => {
  const commits = globalThis.__pageBenchCommits;
  return commits.length > 0 && commits[commits.length - 1]! >= time;
};

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)] ?? NaN;
}

const ms = (value: number) => `${value.toFixed(1)} ms`;

interface Page {
  bridge: RecordingBridge;
  container: HTMLElement;
  root: Root;
  textarea(): HTMLTextAreaElement | null;
  preview(): HTMLElement | null;
  close(): void;
}

async function startPage(rootEntries: FileEntry[] | DirectoryTree, documentText: string): Promise<Page> {
  localStorage.clear();
  const bridge = installRecordingBridge();
  bridge.respond("read_secret", () => ({ ok: "0123456789abcdef".repeat(3) }));
  bridge.respond("get_search_index_status", () => ({ ok: { state: "ready", file_count: 1, stale_count: 0, last_scan_time: null, source: "index" } }));
  bridge.respond("get_recent_files", () => ({ ok: [] }));
  bridge.respond("select_folder_dialog", () => ({ ok: "/w" }));
  bridge.respond("read_file_content", () => ({ ok: documentText }));
  const tree = Array.isArray(rootEntries)
    ? { current_path: "/w", current_name: "w", entries: rootEntries, has_parent: true, parent_path: null }
    : rootEntries;
  bridge.respond("get_directory_entries", () => ({ ok: tree }));
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  root.render(createElement(App));
  await until(() => container.querySelector('[title="フォルダをルートとして開く (Cmd+Shift+O)"]') !== null);
  return {
    bridge,
    container,
    root,
    textarea: () => container.querySelector<HTMLTextAreaElement>(".markdown-textarea"),
    preview: () => container.querySelector<HTMLElement>(".preview-wrapper"),
    close() {
      root.unmount();
      container.remove();
      bridge.uninstall();
    },
  };
}

async function openRootFolder(page: Page, rows: number) {
  page.container.querySelector<HTMLElement>('[title="フォルダをルートとして開く (Cmd+Shift+O)"]')!.click();
  await until(() => page.container.querySelectorAll(".tree-item").length >= rows);
}

/**
 * Opens text as note.md with the preview shown or hidden. The view mode is chosen with a document
 * open, so without the preview a small document is opened first and the mode switched.
 */
async function openNoteIn(page: Page, text: string, withPreview: boolean): Promise<number> {
  if (!withPreview) {
    page.bridge.respond("read_file_content", () => ({ ok: "small" }));
    await openNote(page, "small", false);
    page.container.querySelector<HTMLElement>('[title="編集モード"]')!.click();
    await until(() => page.preview() === null);
    page.bridge.respond("read_file_content", () => ({ ok: text }));
  }
  return openNote(page, text, withPreview);
}

/** Opens the document shown in the tree as note.md and waits until the editor (and preview) show it. */
async function openNote(page: Page, text: string, withPreview: boolean): Promise<number> {
  const row = [...page.container.querySelectorAll(".tree-item")].find((r) => r.textContent?.includes("note.md"));
  const start = performance.now();
  (row as HTMLElement).click();
  const tail = text.trim().split("\n").pop()!.replace(/[>*_`[\]]/g, "").trim();
  const shown = await until(() => {
    const editor = page.textarea();
    if (!editor || editor.value !== text) return false;
    return !withPreview || (page.preview()?.lastElementChild?.textContent ?? "").includes(tail.slice(-12));
  });
  return shown - start;
}

interface Typing {
  /** From the key's dispatch to the committed text: the page's own work for a key. */
  workP95: number;
  /** The processor time of that work, which other load on the machine does not stretch. */
  cpuP95: number;
  keyP50: number;
  keyP95: number;
  keyMax: number;
  previewP95: number | null;
  previewSettle: number | null;
}

/** Types at a steady pace into the middle of the document; each key's time runs from when it was due. */
async function typeKeys(page: Page, withPreview: boolean): Promise<Typing> {
  const editor = page.textarea()!;
  const mutations: number[] = [];
  const observer = new MutationObserver(() => mutations.push(performance.now()));
  const preview = page.preview();
  if (preview) observer.observe(preview, { childList: true, subtree: true, characterData: true });

  let text = editor.value;
  let caret = text.indexOf("\n\n", Math.floor(text.length / 2));
  const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  const keyTimes: number[] = [];
  const work: number[] = [];
  const cpu: number[] = [];
  const due: number[] = [];
  const sent: number[] = [];
  const start = performance.now() + 20;
  for (let k = 0; k < KEYSTROKES; k++) {
    const dueAt = start + k * KEY_INTERVAL_MS;
    await sleep(dueAt - performance.now());
    const letter = "あいうえおabcde "[k % 11]!;
    text = text.slice(0, caret) + letter + text.slice(caret);
    caret++;
    sent.push(performance.now());
    const cpuBefore = process.cpuUsage();
    setValue.call(editor, text);
    editor.setSelectionRange(caret, caret);
    editor.dispatchEvent(new Event("input", { bubbles: true }));
    // React commits a typed change in a microtask after the event.
    for (let i = 0; !committedSince(sent[k]!); i++) {
      if (i < 50) await microtasks(1);
      else await sleep(0);
    }
    const committed = performance.now();
    const used = process.cpuUsage(cpuBefore);
    cpu.push((used.user + used.system) / 1000);
    keyTimes.push(committed - dueAt);
    work.push(committed - sent[k]!);
    due.push(dueAt);
  }
  let previewP95: number | null = null;
  let previewSettle: number | null = null;
  if (withPreview && preview) {
    const last = text.slice(caret - 8, caret);
    const settled = await until(() => preview.textContent!.includes(last));
    previewSettle = settled - sent[sent.length - 1]!;
    const follow = due.map((dueAt, k) => (mutations.find((t) => t >= sent[k]!) ?? settled) - dueAt);
    previewP95 = percentile(follow, 95);
  }
  observer.disconnect();
  return {
    workP95: percentile(work, 95),
    cpuP95: percentile(cpu, 95),
    keyP50: percentile(keyTimes, 50),
    keyP95: percentile(keyTimes, 95),
    keyMax: Math.max(...keyTimes),
    previewP95,
    previewSettle,
  };
}

const note = (size: number): FileEntry => ({ name: "note.md", path: "/w/note.md", is_dir: false, modified: 1, size });

it("page figures", { timeout: 1_800_000 }, async () => {
  expect(process.env.NODE_ENV).toBe("production");
  const lines: string[] = [];
  const print = (line: string) => {
    lines.push(line);
    console.log(line);
  };
  const doc200k = markdownDocument(200 * 1024);
  const doc1m = markdownDocument(1024 * 1024);
  const describe = (text: string) =>
    `${Math.round(new TextEncoder().encode(text).length / 1024)} KB (${text.length} characters, ${planPreview(text).blocks.length} preview blocks)`;
  print(`documents: ${describe(doc200k)}, ${describe(doc1m)}; ${KEYSTROKES} keys every ${KEY_INTERVAL_MS} ms`);
  expect(globalThis.__pageBenchCommits.length).toBe(0);

  for (const withPreview of [true, false]) {
    const label = withPreview ? "preview on " : "preview off";

    // Typing in a 200 KB document.
    if (!ONLY || ONLY === "typing") {
      const page = await startPage([note(doc200k.length)], doc200k);
      await openRootFolder(page, 1);
      await openNoteIn(page, doc200k, withPreview);
      await sleep(200);
      const t = await typeKeys(page, withPreview);
      print(
        `${label}  keystroke to editor text, 200 KB: p50 ${ms(t.keyP50)}  p95 ${ms(t.keyP95)}  max ${ms(t.keyMax)}` +
          ` (its own work p95 ${ms(t.workP95)}, processor time p95 ${ms(t.cpuP95)})` +
          (t.previewP95 !== null ? `;  preview follows: p95 ${ms(t.previewP95)}, settles ${ms(t.previewSettle!)} after the last key` : ""),
      );
      page.close();
    }

    // Opening a 1 MB document.
    if (!ONLY || ONLY === "open") {
      const page = await startPage([note(doc1m.length)], doc1m);
      await openRootFolder(page, 1);
      const opened = await openNoteIn(page, doc1m, withPreview);
      print(`${label}  open a 1 MB document to ${withPreview ? "its rendered preview" : "the editor text"}: ${ms(opened)}`);
      page.close();
    }

    // A 4000-entry folder drawn while a 200 KB document is open.
    if (!ONLY || ONLY === "tree") {
      const big = folderListing("/w/big", 4000);
      const page = await startPage([note(doc200k.length), { name: "big", path: "/w/big", is_dir: true, modified: 1, size: 0 }], doc200k);
      await openRootFolder(page, 2);
      await openNoteIn(page, doc200k, withPreview);
      page.bridge.respond("get_directory_entries", () => ({ ok: big }));
      const folder = [...page.container.querySelectorAll<HTMLElement>(".tree-item")].find((r) => r.textContent?.includes("big"))!;
      const start = performance.now();
      folder.click();
      const drawn = await until(() => page.container.querySelectorAll(".tree-item").length >= 4002);
      print(`${label}  a 4000-entry folder expanded and drawn: ${ms(drawn - start)}`);
      page.close();
    }
  }
  expect(lines.length).toBeGreaterThan(1);
});
