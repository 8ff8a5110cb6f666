// The page's figures in the real window (the built velmora under Xvfb, WebKitGTK): typing into a
// 200 KB document, opening a 1 MB document and switching between two, drawing a 4000-entry folder,
// each with the preview shown (split view) and hidden (edit view); then auto-saving a 1 MB
// document, keystroke to file on disk. Keys are real X key presses (xdotool); times run from the
// key event (or the click) in the page to the frame that shows the result. Prints figures; asserts
// nothing.
//
//   node bench/page/window.mjs [--keys 100] [--interval 60] [--rounds 4]
//   (VELMORA_BINARY: the executable, build/velmora by default)
import { mkdir, rm, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import { makeHome, startWindow, waitFor } from '../../tests/e2e/window/harness.mjs';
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

const MB = 1024 * 1024;
const DOCUMENTS = {
  'note.md': markdownDocument(200 * 1024),
  'a.md': markdownDocument(MB) + 'The end of A.\n',
  'b.md': markdownDocument(MB).replaceAll('Section', 'Part').replaceAll('節', '章') + 'The end of B.\n',
};
const TAILS = { 'a.md': 'The end of A.', 'b.md': 'The end of B.' };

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
await w.find('.file-tree .tree-item-name', 'note.md');

/**
 * Clicks a tree row in the page and waits, frame by frame, until the editor text ends with `value`
 * ("text") or the row named `value` is drawn ("shown") or no longer drawn ("gone"): the time it took.
 */
async function clickRowUntil(name, kind, value) {
  const took = await w.execAsync(
    `const [name, kind, value] = args;
     const holds = () => {
       if (kind === 'text') return document.querySelector('.markdown-textarea')?.value.trimEnd().endsWith(value);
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
  if (typeof took !== 'number') throw new Error(`${name}: ${kind} ${value}: ${JSON.stringify(took)}`);
  return took;
}

/** Opens a document from the tree: the times to its editor text and (with the preview) to its rendered end. */
async function open(name, withPreview) {
  const tail = TAILS[name] ?? DOCUMENTS[name].trim().split('\n').pop();
  const editor = await clickRowUntil(name, 'text', tail);
  // The end of the last block as the preview draws it, without its marks.
  const drawnTail = tail.replace(/[>*_`[\]]/g, '').trim().slice(-12);
  const preview = withPreview
    ? await w.execAsync(
        `const start = performance.now() - args[1];
         for (;;) {
           const last = document.querySelector('.preview-wrapper')?.lastElementChild;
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

/** Types KEYS letters into the middle of the open document, one every INTERVAL_MS. */
async function typeKeys(withPreview) {
  await w.exec(`
    const editor = document.querySelector('.markdown-textarea');
    editor.focus();
    const middle = editor.value.indexOf('\\n\\n', editor.value.length / 2);
    editor.setSelectionRange(middle, middle);
    window.__bench = { downs: [], handled: [], work: [], shown: [], mutations: [] };
    const bench = window.__bench;
    editor.addEventListener('keydown', (event) => {
      bench.downs.push(event.timeStamp);
      bench.handled.push(performance.now());
    }, true);
    editor.addEventListener('input', () => {
      const down = bench.downs[bench.downs.length - 1];
      // The key's own cost, without the time it waited behind earlier keys.
      bench.work.push(performance.now() - bench.handled[bench.handled.length - 1]);
      // The frame that shows the text, and the task after its paint.
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => bench.shown.push(performance.now() - down);
        channel.port2.postMessage(null);
      });
    }, true);
    const preview = document.querySelector('.preview-wrapper');
    if (preview) {
      bench.observer = new MutationObserver(() => bench.mutations.push(performance.now()));
      bench.observer.observe(preview, { childList: true, subtree: true, characterData: true });
    }`);
  const letters = 'abcde fghij';
  const text = Array.from({ length: KEYS }, (_, k) => letters[k % letters.length]).join('');
  await w.press({ text, delay: INTERVAL_MS });
  const typed = text.slice(-8);
  const result = await w.execAsync(
    `const bench = window.__bench;
     // Every key reaches the page, however far behind it is, and its frame is shown.
     const start = performance.now();
     while ((bench.downs.length < args[2] || bench.shown.length < bench.downs.length) && performance.now() - start < 300000)
       await new Promise((frame) => requestAnimationFrame(frame));
     let settle = null;
     if (args[0]) {
       const last = bench.downs[bench.downs.length - 1];
       for (;;) {
         if (document.querySelector('.preview-wrapper').textContent.includes(args[1])) break;
         await new Promise((frame) => requestAnimationFrame(frame));
       }
       settle = performance.now() - last;
     }
     bench.observer?.disconnect();
     const follow = bench.downs.map((down) => (bench.mutations.find((t) => t >= down) ?? NaN) - down);
     return { shown: bench.shown, work: bench.work, follow, settle, keys: bench.downs.length };`,
    withPreview,
    typed,
    KEYS,
  );
  const follow = result.follow.filter((t) => !Number.isNaN(t));
  return {
    keys: result.keys,
    p50: percentile(result.shown, 50),
    p95: percentile(result.shown, 95),
    max: Math.max(...result.shown),
    workP50: percentile(result.work, 50),
    workP95: percentile(result.work, 95),
    followP95: withPreview && follow.length ? percentile(follow, 95) : null,
    settle: result.settle,
  };
}

async function viewMode(title) {
  await w.click(`[title="${title}"]`);
  await waitFor(title, async () => (await w.texts('.preview-wrapper')).length === (title === '編集モード' ? 0 : 1));
}

try {
  console.log(`documents: 200 KB and two of 1 MB; ${KEYS} keys every ${INTERVAL_MS} ms; ${ROUNDS} switches; window ${w.display}`);
  await open('note.md', true);
  for (const withPreview of [true, false]) {
    const label = withPreview ? 'preview on ' : 'preview off';
    await open('note.md', withPreview);
    await viewMode(withPreview ? 'スプリットビュー' : '編集モード');
    const t = await typeKeys(withPreview);
    console.log(
      `${label}  keystroke to the frame showing the editor text, 200 KB (${t.keys} keys): p50 ${ms(t.p50)}  p95 ${ms(t.p95)}  max ${ms(t.max)}` +
        ` (a key's own time, key event to input: p50 ${ms(t.workP50)}  p95 ${ms(t.workP95)})` +
        (withPreview ? `;  preview follows: p95 ${ms(t.followP95)}, settles ${ms(t.settle)} after the last key` : ''),
    );
    // Auto-save writes the typed text before the next open.
    await waitFor('the saved mark', async () => (await w.texts('.unsaved-indicator')).length === 0, { timeout: 30000 });

    const first = await open('a.md', withPreview);
    const editor = [];
    const preview = [];
    for (let round = 0; round < ROUNDS; round++) {
      const shown = await open(round % 2 === 0 ? 'b.md' : 'a.md', withPreview);
      editor.push(shown.editor);
      if (withPreview) preview.push(shown.preview);
    }
    console.log(
      `${label}  open a 1 MB document, first: editor text ${ms(first.editor)}` + (withPreview ? `, rendered preview ${ms(first.preview)}` : '') +
        `;  switch between two: editor text p50 ${ms(median(editor))} max ${ms(Math.max(...editor))}` +
        (withPreview ? `, rendered preview p50 ${ms(median(preview))} max ${ms(Math.max(...preview))}` : ''),
    );

    const drawn = [];
    for (let round = 0; round < 3; round++) {
      // Only the rows in view are drawn: the folder is drawn once its first entry is.
      drawn.push(await clickRowUntil('big', 'shown', 'folder-0'));
      await clickRowUntil('big', 'gone', 'folder-0');
    }
    console.log(`${label}  a 4000-entry folder expanded and drawn: p50 ${ms(median(drawn))}  max ${ms(Math.max(...drawn))}`);
  }

  // Auto-save of a 1 MB document: one key, then the file on disk (split view, auto-save on).
  await viewMode('スプリットビュー');
  await open('a.md', true);
  const file = join(ws, 'a.md');
  const saves = [];
  for (let round = 0; round < 3; round++) {
    const before = (await stat(file)).mtimeMs;
    await w.exec(`
      const editor = document.querySelector('.markdown-textarea');
      editor.focus();
      editor.setSelectionRange(editor.value.length, editor.value.length);
      window.__down = null;
      editor.addEventListener('keydown', (event) => { window.__down = performance.timeOrigin + event.timeStamp; }, { capture: true, once: true });`);
    await w.press({ text: 'x' });
    const written = await waitFor('the write', async () => ((await stat(file)).mtimeMs !== before ? Date.now() : null), { interval: 2, timeout: 30000 });
    const down = await w.exec('return window.__down;');
    saves.push(written - down);
    await waitFor('the saved mark', async () => (await w.texts('.unsaved-indicator')).length === 0);
  }
  console.log(
    `preview on   auto-save of a 1 MB document, key to file on disk: p50 ${ms(median(saves))}  max ${ms(Math.max(...saves))}` +
      ` (beyond the 1,500 ms wait: p50 ${ms(median(saves) - 1500)})`,
  );
} finally {
  await w.close();
  await rm(home.root, { recursive: true, force: true });
}
