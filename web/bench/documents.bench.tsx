// Figures for the document flows with 1 MB documents, each with the preview shown and hidden:
// switching between two documents (the open-file event to the other text in the editor, and to its
// preview), and auto-save (a keystroke to the write call, beyond the 1,500 ms wait). The bridge answers
// at once, so the figures are the page's own work: React, the editor, the preview, the bridge's JSON.
// The native half of a save and an open is bench_document_io.
//
// Run with bench/page/run.sh; DOCUMENT_BENCH_ROUNDS (6) sets the rounds. Nothing here asserts a speed.

import { expect, it } from "vitest";
import type { FileEntry } from "../src/generated/bridge";
import { AUTO_SAVE_MS } from "../src/state/documents";
import { markdownDocument, ms, openRootFolder, percentile, sleep, startPage, until, type Page } from "./pageHarness";

const ROUNDS = Number(process.env.DOCUMENT_BENCH_ROUNDS ?? 6);
const ONLY = process.env.PAGE_BENCH_ONLY ?? "";

const MB = 1024 * 1024;
// Two texts different throughout, so that neither the other's preview blocks nor its last line serve.
const texts: Record<string, string> = {
  "/w/a.md": markdownDocument(MB) + "The end of A.\n",
  "/w/b.md": markdownDocument(MB).replaceAll("Section", "Part").replaceAll("節", "章") + "The end of B.\n",
};
const entries: FileEntry[] = Object.keys(texts).map((path) => ({ name: path.slice(3), path, is_dir: false, modified: 1, size: MB }));

let writeAt = 0;
let written = "";

async function documentsPage(): Promise<Page> {
  const page = await startPage(entries, "", (bridge) => {
    bridge.respond("get_cli_args", () => ({ ok: null }));
    bridge.respond("get_parent_path", () => ({ ok: "/w" }));
    bridge.respond("read_file_with_stamp", ({ path }) => {
      const text = texts[path];
      return text === undefined ? { err: `no document ${path}` } : { ok: { content: text, stamp: "read", read_only: false } };
    });
    bridge.respond("check_file_stamp", ({ stamp }) => ({ ok: { state: "unchanged", stamp, read_only: false } }));
    bridge.respond("write_file_content", (args) => {
      writeAt = performance.now();
      written = args.content as string;
      return { ok: `written ${writeAt}` };
    });
  });
  await openRootFolder(page, entries.length);
  return page;
}

const lastLine = (text: string) =>
  text
    .trim()
    .split("\n")
    .pop()!
    .replace(/[>*_`[\]|]/g, "")
    .trim()
    .slice(-12);

/** Sends the open-file event; the times when the editor and (if shown) the preview hold the text. */
async function open(page: Page, path: string): Promise<{ editor: number; preview: number | null }> {
  const text = texts[path]!;
  const start = performance.now();
  window.__velmora_emit!("open-file-event", path);
  const editor = (await until(() => page.editorText() === text)) - start;
  if (!page.preview()) return { editor, preview: null };
  const tail = lastLine(text);
  const preview = (await until(() => (page.preview()?.lastElementChild?.textContent ?? "").includes(tail))) - start;
  return { editor, preview };
}

async function inView(page: Page, withPreview: boolean) {
  await open(page, "/w/a.md");
  if (withPreview) return;
  page.container.querySelector<HTMLElement>('[title="編集モード"]')!.click();
  await until(() => page.preview() === null);
}

it("document figures", { timeout: 1_800_000 }, async () => {
  expect(process.env.NODE_ENV).toBe("production");
  console.log(`documents: two of ${Math.round(texts["/w/a.md"]!.length / 1024)} K characters; ${ROUNDS} rounds`);
  for (const withPreview of [true, false]) {
    const label = withPreview ? "preview on " : "preview off";

    if (!ONLY || ONLY === "switch") {
      const page = await documentsPage();
      await inView(page, withPreview);
      const editor: number[] = [];
      const preview: number[] = [];
      for (let i = 0; i < ROUNDS; i++) {
        const shown = await open(page, i % 2 ? "/w/a.md" : "/w/b.md");
        editor.push(shown.editor);
        if (shown.preview !== null) preview.push(shown.preview);
      }
      console.log(
        `${label}  switch between two 1 MB documents, event to editor text: p50 ${ms(percentile(editor, 50))}  max ${ms(Math.max(...editor))}` +
          (preview.length ? `;  to its preview: p50 ${ms(percentile(preview, 50))}  max ${ms(Math.max(...preview))}` : ""),
      );
      page.close();
    }

    if (!ONLY || ONLY === "autosave") {
      const page = await documentsPage();
      await inView(page, withPreview);
      const keys: number[] = [];
      const toWrite: number[] = [];
      for (let i = 0; i < ROUNDS; i++) {
        const view = page.editor()!;
        const before = view.state.doc.toString();
        const next = before.slice(0, 100) + "x" + before.slice(100);
        writeAt = 0;
        const sent = performance.now();
        view.dispatch({ changes: { from: 100, insert: "x" }, userEvent: "input.type" });
        keys.push(performance.now() - sent);
        await until(() => writeAt !== 0);
        expect(written).toBe(next);
        toWrite.push(writeAt - sent - AUTO_SAVE_MS);
        await sleep(50);
      }
      console.log(
        `${label}  auto-save of 1 MB: keystroke in the editor p50 ${ms(percentile(keys, 50))}  max ${ms(Math.max(...keys))};` +
          `  keystroke to the write call beyond the ${AUTO_SAVE_MS} ms wait: p50 ${ms(percentile(toWrite, 50))}  max ${ms(Math.max(...toWrite))}`,
      );
      page.close();
    }
  }
});
