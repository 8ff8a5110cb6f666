// The page's figures in the real window (the built velmora under Xvfb, WebKitGTK). Typing: real X
// key presses (xdotool) into the middle of a 2 KB, a 200 KB and a 1 MB document, in split view and in
// edit view, each key timed from its key event to the frame that shows it (p50, p95), side by side
// with the ratio to the 2 KB document of the same view, measured in the same run. Then opening a
// 1 MB document until it is shown and editable, switching between two, drawing a 4000-entry folder,
// and auto-saving a 1 MB document (key to file on disk). Prints figures; asserts nothing.
//
//   node bench/page/window.mjs [--keys 100] [--interval 60] [--rounds 4] [--only typing]
//   (VELMORA_BINARY: the executable, build/velmora by default)
import { mkdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import { join } from 'node:path';

import { AFTER_PAINT, EDITOR_VIEW, makeHome, startWindow, waitFor } from '../../tests/e2e/window/harness.mjs';
import { markdownDocument, percentile } from '../../web/bench/documentsAndFigures.mjs';

const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return Number(i >= 0 ? process.argv[i + 1] : fallback);
};
const KEYS = option('--keys', 100);
const INTERVAL_MS = option('--interval', 60);
const ROUNDS = option('--rounds', 4);
const ms = (value) => (value === null || Number.isNaN(value) ? '-' : `${value.toFixed(1)} ms`);
const median = (values) => percentile(values, 50);

const KB = 1024;
const MB = 1024 * KB;
const SIZES = [['2 KB', 'small.md', 2 * KB], ['200 KB', 'medium.md', 200 * KB], ['1 MB', 'large.md', MB]];
const DOCUMENTS = {
  ...Object.fromEntries(SIZES.map(([, name, bytes]) => [name, markdownDocument(bytes)])),
  'a.md': markdownDocument(MB),
  'b.md': markdownDocument(MB).replaceAll('Section', 'Part').replaceAll('節', '章'),
};
// Each document ends in its own line, so the preview's end tells which document it shows.
const TAILS = Object.fromEntries(Object.keys(DOCUMENTS).map((name) => [name, `The end of ${name}.`]));
for (const name of Object.keys(DOCUMENTS)) DOCUMENTS[name] += `${TAILS[name]}\n`;

const home = await makeHome();
const ws = join(home.root, 'ws');
await mkdir(join(ws, 'big'), { recursive: true });
for (const [name, text] of Object.entries(DOCUMENTS)) await writeFile(join(ws, name), text);
for (let i = 0; i < 4000; i++) {
  if (i % 10 === 0) await mkdir(join(ws, 'big', `folder-${i}`));
  else await writeFile(join(ws, 'big', `note-${i}.${i % 3 === 0 ? 'txt' : 'md'}`), `# ${i}\n`);
}

const w = await startWindow({ home, args: [ws] });
// A 1 MB preview on a busy machine takes longer than the driver's default 30 s for a script.
await w.request('POST', '/timeouts', { script: 600000 });
await w.find('.file-tree .tree-item-name', 'small.md');

/**
 * Clicks a tree row in the page and waits, frame by frame, until the editor holds the document's
 * text (length and end) and takes keys ("text"), or the row named `value` is drawn ("shown") or no
 * longer drawn ("gone"): the time it took.
 */
async function clickRowUntil(name, kind, value) {
  const took = await w.execAsync(
    `${EDITOR_VIEW}
     const [name, kind, value] = args;
     const holds = () => {
       if (kind === 'text') {
         const view = editorView();
         return view && view.state.doc.length === value.length && view.state.sliceDoc(view.state.doc.length - value.tail.length) === value.tail
           && view.contentDOM.isContentEditable;
       }
       const drawn = [...document.querySelectorAll('.file-tree .tree-item-name')].some((n) => n.textContent === value);
       return kind === 'shown' ? drawn : !drawn;
     };
     const row = [...document.querySelectorAll('.file-tree .tree-item')]
       .find((r) => r.querySelector('.tree-item-name')?.textContent === name);
     const start = performance.now();
     row.click();
     for (;;) {
       await new Promise((frame) => requestAnimationFrame(frame));
       const now = performance.now();
       if (holds()) return now - start;
       if (now - start > 120000) return null;
     }`,
    name,
    kind,
    value,
  );
  if (typeof took !== 'number') throw new Error(`${name}: ${kind}: ${JSON.stringify(took)}`);
  return took;
}

/** Opens a document from the tree: the times until it is shown and editable and (with the preview) rendered to its end. */
async function open(name, withPreview) {
  // Typing changed some of them: the text on disk is what opens.
  const text = await readFile(join(ws, name), 'utf8');
  const tail = TAILS[name];
  const editor = await clickRowUntil(name, 'text', { length: text.length, tail: text.slice(-40) });
  // The end of the last block as the preview draws it, without its marks.
  const drawnTail = tail.replace(/[>*_`[\]]/g, '').trim().slice(-12);
  const preview = withPreview
    ? await w.execAsync(
        `const start = performance.now() - args[1];
         for (;;) {
           const last = document.querySelector('.preview-wrapper .preview-blocks')?.lastElementChild?.lastElementChild;
           if (last && last.textContent.includes(args[0])) return performance.now() - start;
           if (performance.now() - start > 120000) return null;
           await new Promise((frame) => requestAnimationFrame(frame));
         }`,
        drawnTail,
        editor,
      )
    : null;
  await waitFor('the overlay gone', async () => (await w.texts('.loading-overlay')).length === 0);
  return { editor, preview };
}

/** Types KEYS letters into the middle of the open document, one every INTERVAL_MS: key event to frame. */
async function typeKeys() {
  // The editor's view outlives a document: nothing of one typing's measuring may stay behind to
  // time (and slow) the next one's keys.
  await w.exec(`${EDITOR_VIEW} ${AFTER_PAINT}
    const view = editorView();
    const text = view.state.doc.toString();
    const middle = text.indexOf('\\n\\n', text.length / 2);
    view.focus();
    view.dispatch({ selection: { anchor: middle }, scrollIntoView: true });
    const listening = new AbortController();
    window.__bench = { stamps: [], handled: [], frames: [], listening };
    const bench = window.__bench;
    const options = { capture: true, signal: listening.signal };
    view.contentDOM.addEventListener('keydown', (event) => {
      bench.stamps.push(event.timeStamp);
      bench.handled.push(performance.now());
    }, options);
    view.contentDOM.addEventListener('input', () => {
      const k = bench.stamps.length - 1;
      // The frame that shows the text, and the task after its paint.
      afterPaint((shown) => (bench.frames[k] = shown));
    }, options);`);
  // Let the view settle where the caret was put before the first key.
  await new Promise((done) => setTimeout(done, 500));
  const letters = 'abcde fghij';
  const text = Array.from({ length: KEYS }, (_, k) => letters[k % letters.length]).join('');
  await w.press({ text, delay: INTERVAL_MS });
  const result = await w.execAsync(
    `const bench = window.__bench;
     const start = performance.now();
     const shown = () => bench.frames.filter((t) => t !== undefined).length;
     while ((bench.stamps.length < args[0] || shown() < bench.stamps.length) && performance.now() - start < 300000)
       await new Promise((frame) => requestAnimationFrame(frame));
     bench.listening.abort();
     const { listening, ...figures } = bench;
     return figures;`,
    KEYS,
  );
  // A key event's time stamp comes from the X server's clock, off from the page's by a constant: the
  // key the page took soonest after it was made sets that offset (its wait is the shortest).
  const offset = Math.min(...result.handled.map((handled, k) => handled - result.stamps[k]));
  const shown = result.frames.map((frame, k) => frame - (result.stamps[k] + offset)).filter((t) => !Number.isNaN(t));
  result.keys = result.stamps.length;
  result.shown = shown;
  return { keys: result.keys, p50: percentile(result.shown, 50), p95: percentile(result.shown, 95) };
}

async function viewMode(title) {
  await w.click(`[title="${title}"]`);
  await waitFor(title, async () => (await w.texts('.preview-wrapper')).length === (title === '編集モード' ? 0 : 1));
}

const VIEWS = [['split', 'スプリットビュー', true], ['edit', '編集モード', false]];

try {
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}; ${KEYS} keys every ${INTERVAL_MS} ms; window ${w.display}`);
  await open('small.md', true);
  const typing = {};
  for (const [view, title, withPreview] of VIEWS) {
    await viewMode(title);
    for (const [size, name] of SIZES) {
      await open(name, withPreview);
      typing[`${view} ${size}`] = await typeKeys();
      // Auto-save writes the typed text before the next open.
      await waitFor('the saved mark', async () => (await w.texts('.unsaved-indicator')).length === 0, { timeout: 60000 });
    }
  }
  console.log('key press to the frame that shows it:');
  for (const [view] of VIEWS) {
    const base = typing[`${view} 2 KB`];
    const row = SIZES.map(([size]) => {
      const t = typing[`${view} ${size}`];
      const ratio = size === '2 KB' ? '' : ` (${(t.p50 / base.p50).toFixed(2)}x, ${(t.p95 / base.p95).toFixed(2)}x)`;
      return `${size}: p50 ${ms(t.p50)} p95 ${ms(t.p95)}${ratio}`;
    });
    console.log(`  ${view.padEnd(5)}  ${row.join('   ')}`);
  }
  console.log('  (ratios: p50 and p95 against the 2 KB document in the same view; goal within 2x)');
  if (!process.argv.includes('--only')) await openingFigures();
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
} finally {
  await w.close();
  await rm(home.root, { recursive: true, force: true });
}

/** Opening and switching 1 MB documents, drawing a large folder, auto-saving. */
async function openingFigures() {
  for (const [view, title, withPreview] of VIEWS) {
    await viewMode(title);
    const first = await open('a.md', withPreview);
    const editor = [];
    const preview = [];
    for (let round = 0; round < ROUNDS; round++) {
      const shown = await open(round % 2 === 0 ? 'b.md' : 'a.md', withPreview);
      editor.push(shown.editor);
      if (withPreview) preview.push(shown.preview);
    }
    console.log(
      `${view.padEnd(5)}  open a 1 MB document until shown and editable: first ${ms(first.editor)} (goal under 1 s)` +
        (withPreview ? `, rendered preview ${ms(first.preview)}` : '') +
        `;  switch between two: p50 ${ms(median(editor))} max ${ms(Math.max(...editor))}` +
        (withPreview ? `, rendered preview p50 ${ms(median(preview))} max ${ms(Math.max(...preview))}` : ''),
    );

    const drawn = [];
    for (let round = 0; round < 3; round++) {
      // Only the rows in view are drawn: the folder is drawn once its first entry is.
      drawn.push(await clickRowUntil('big', 'shown', 'folder-0'));
      await clickRowUntil('big', 'gone', 'folder-0');
    }
    console.log(`${view.padEnd(5)}  a 4000-entry folder expanded and drawn: p50 ${ms(median(drawn))}  max ${ms(Math.max(...drawn))}`);
  }

  // Auto-save of a 1 MB document: one key, then the file on disk (split view, auto-save on).
  await viewMode('スプリットビュー');
  await open('a.md', true);
  const file = join(ws, 'a.md');
  const saves = [];
  for (let round = 0; round < 3; round++) {
    const before = (await stat(file)).mtimeMs;
    await w.exec(`${EDITOR_VIEW}
      const view = editorView();
      view.focus();
      view.dispatch({ selection: { anchor: view.state.doc.length } });
      window.__down = null;
      view.contentDOM.addEventListener('keydown', (event) => { window.__down = performance.timeOrigin + event.timeStamp; }, { capture: true, once: true });`);
    await w.press({ text: 'x' });
    const written = await waitFor('the write', async () => ((await stat(file)).mtimeMs !== before ? Date.now() : null), { interval: 2, timeout: 30000 });
    const down = await w.exec('return window.__down;');
    saves.push(written - down);
    await waitFor('the saved mark', async () => (await w.texts('.unsaved-indicator')).length === 0);
  }
  console.log(
    `split  auto-save of a 1 MB document, key to file on disk: p50 ${ms(median(saves))}  max ${ms(Math.max(...saves))}` +
      ` (beyond the 1,500 ms wait: p50 ${ms(median(saves) - 1500)})`,
  );
}
