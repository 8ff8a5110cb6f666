// Opening, switching and auto-saving 1 MB documents in the whole page, with a bridge that answers
// every command at once: the figures are the page's own work (React, the editor, the preview, the
// JSON of the bridge), not the disk's.
//
//   npm run bench            (in web/; bench/page.sh runs it from the top)
//   ROUNDS=n npm run bench   (default 5)
//
// Printed: the median and the slowest of each measurement over its rounds, with the editor alone
// and with the preview beside it. jsdom is far slower than the web view at building the preview's
// DOM, so the split figures overstate the window's.
import { afterAll, expect, it, vi } from "vitest";
import { App } from "../src/App";
import type { DirectoryTree } from "../src/files/entries";
import { typeText } from "../src/test/dom";
import { installRecordingBridge } from "../src/test/recordingBridge";
import { renderPage, unmountAll, type RenderedPage } from "../src/test/renderPage";

const MB = 1024 * 1024;
const ROUNDS = Number(process.env.ROUNDS ?? 5);
// The editor alone, then beside the preview (which converts and sanitises the new text block by block).
const VIEWS = [
  ["edit", "編集モード"],
  ["split", "スプリットビュー"],
] as const;

/** About 1 MB of Markdown: headings, paragraphs, lists, code and tables, each section different. */
function document(seed: string): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 0; size < MB; i++) {
    const part =
      `## ${seed} section ${i}\n\n` +
      `Paragraph ${i} of ${seed} with **strong**, _emphasis_, \`code\` and a [link](https://example.com/${i}). `.repeat(4) +
      `\n\n- item ${i}.1\n- item ${i}.2\n  - nested ${i}\n\n` +
      `| col | value |\n| --- | --- |\n| ${i} | ${seed} |\n\n` +
      "```ts\nconst value" + i + " = " + i + ";\n```\n\n";
    parts.push(part);
    size += part.length;
  }
  return parts.join("");
}

const figures: string[] = [];
function report(name: string, samples: number[]) {
  const sorted = [...samples].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)]!;
  figures.push(`${name.padEnd(58)} median ${median.toFixed(1).padStart(7)} ms   slowest ${sorted.at(-1)!.toFixed(1).padStart(7)} ms`);
}

afterAll(async () => {
  await unmountAll();
  console.log(["", "page documents (jsdom, rounds: " + ROUNDS + ")", ...figures, ""].join("\n"));
});

const texts: Record<string, string> = { "/w/a.md": document("alpha"), "/w/b.md": document("beta") };
const tree = (): DirectoryTree => ({
  current_path: "/w",
  current_name: "w",
  has_parent: true,
  parent_path: "/",
  entries: Object.keys(texts).map((path) => ({ name: path.slice(3), path, is_dir: false, modified: 1, size: MB })),
});

let writeAt = 0;
let written = "";

async function page(): Promise<RenderedPage> {
  localStorage.clear();
  const bridge = installRecordingBridge();
  bridge.respond("read_secret", () => ({ ok: "0123456789abcdef".repeat(3) }));
  bridge.respond("get_cli_args", () => ({ ok: null }));
  bridge.respond("get_search_index_status", () => ({ ok: { state: "ready", file_count: 2, stale_count: 0, last_scan_time: 1, source: "index" } }));
  bridge.respond("get_recent_files", () => ({ ok: [] }));
  bridge.respond("get_parent_path", () => ({ ok: "/w" }));
  bridge.respond("get_directory_entries", () => ({ ok: tree() }));
  bridge.respond("read_file_content", (args) => ({ ok: texts[args.path as string] }));
  bridge.respond("write_file_content", (args) => {
    writeAt = performance.now();
    written = args.content as string;
    return { ok: null };
  });
  return renderPage(<App />);
}

const textarea = (p: RenderedPage) => p.container.querySelector<HTMLTextAreaElement>(".markdown-textarea");

async function open(p: RenderedPage, path: string) {
  await p.step(() => window.__velmora_emit!("open-file-event", path));
  // The open's answers come back as promise callbacks: let them all run.
  for (let i = 0; i < 50 && textarea(p)?.value !== texts[path]; i++) await p.step(() => Promise.resolve());
  expect(textarea(p)?.value).toBe(texts[path]);
}

for (const [view, title] of VIEWS) {
  it(`switches between two 1 MB documents (${view})`, async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const p = await page();
    await open(p, "/w/a.md");
    await p.step(() => p.byTitle(title).click());
    const samples: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      const start = performance.now();
      await open(p, i % 2 ? "/w/a.md" : "/w/b.md");
      samples.push(performance.now() - start);
    }
    report(`${view}: open event to the other 1 MB text shown`, samples);
  });

  it(`auto-saves a 1 MB document (${view})`, async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const p = await page();
    await open(p, "/w/a.md");
    await p.step(() => p.byTitle(title).click());
    const keystrokes: number[] = [];
    const toWrite: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      const field = textarea(p)!;
      const next = field.value + "x";
      writeAt = 0;
      const start = performance.now();
      await p.step(() => typeText(field, next));
      keystrokes.push(performance.now() - start);
      while (writeAt === 0) await p.step(() => new Promise((done) => setTimeout(done, 5)));
      expect(written).toBe(next);
      toWrite.push(writeAt - start - 1500);
      await p.step(() => new Promise((done) => setTimeout(done, 20)));
    }
    report(`${view}: keystroke drawn`, keystrokes);
    report(`${view}: keystroke to the write call, beyond the 1,500 ms wait`, toWrite);
  });
}
