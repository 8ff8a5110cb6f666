// Figures for the page's daily work, each measured with the preview shown (split view) and without it
// (edit view): typing into a 200 KB document, opening a 1 MB document, drawing a 4000-entry folder.
// The page runs in jsdom with React's production build and real timers; jsdom's DOM is much slower than
// the web view's, so the sanitiser's share (it builds DOM nodes) weighs more here than in the window.
//
// Run with bench/page/run.sh (it prints a table); nothing here asserts a speed.

import { expect, it, vi } from "vitest";
import { planPreview } from "../src/editing/previewBlocks";
import type { DirectoryTree, FileEntry } from "../src/generated/bridge";
import { markdownDocument, ms, openRootFolder, percentile, sleep, startPage, until, type Page } from "./pageHarness";

vi.mock("../src/state/documents", async () => ({
  useDocuments: (await import("../src/test/documentsDouble")).useDocumentsDouble,
}));

const KEYSTROKES = Number(process.env.PAGE_BENCH_KEYS ?? 150);
const KEY_INTERVAL_MS = Number(process.env.PAGE_BENCH_INTERVAL_MS ?? 60);
/** "typing", "open" or "tree" runs only that measure. */
const ONLY = process.env.PAGE_BENCH_ONLY ?? "";

function folderListing(path: string, count: number): DirectoryTree {
  const entries: FileEntry[] = [];
  for (let i = 0; i < count; i++) {
    const isDir = i % 10 === 0;
    const name = isDir ? `folder-${i}` : `note-${i}.${i % 3 === 0 ? "txt" : "md"}`;
    entries.push({ name, path: `${path}/${name}`, is_dir: isDir, modified: 1_700_000_000 + i, size: isDir ? 0 : 100 + i });
  }
  return { current_path: path, current_name: "big", entries, has_parent: true, parent_path: null };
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
  const tail = text
    .trim()
    .split("\n")
    .pop()!
    .replace(/[>*_`[\]]/g, "")
    .trim();
  const shown = await until(() => {
    if (page.editorText() !== text) return false;
    return (
      !withPreview ||
      (page.preview()?.querySelector(".preview-blocks")?.lastElementChild?.lastElementChild?.textContent ?? "").includes(tail.slice(-12))
    );
  });
  return shown - start;
}

interface Typing {
  /** From the key's dispatch to the editor's updated text: the page's own work for a key. */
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
  const view = page.editor()!;
  const mutations: number[] = [];
  const observer = new MutationObserver(() => mutations.push(performance.now()));
  const preview = page.preview();
  if (preview) observer.observe(preview, { childList: true, subtree: true, characterData: true });

  let text = view.state.doc.toString();
  let caret = text.indexOf("\n\n", Math.floor(text.length / 2));
  view.dispatch({ selection: { anchor: caret } });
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
    // A key reaches the editor as a transaction; the page does not render for it.
    view.dispatch(view.state.replaceSelection(letter), { userEvent: "input.type" });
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
        `${label}  keystroke to the editor's text, 200 KB: p50 ${ms(t.keyP50)}  p95 ${ms(t.keyP95)}  max ${ms(t.keyMax)}` +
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
      // Only the rows in view are drawn: the folder is drawn once its first entry is.
      const drawn = await until(() =>
        [...page.container.querySelectorAll(".tree-item-name")].some((name) => name.textContent === "folder-0"),
      );
      print(`${label}  a 4000-entry folder expanded and drawn: ${ms(drawn - start)}`);
      page.close();
    }
  }
  expect(lines.length).toBeGreaterThan(1);
});
