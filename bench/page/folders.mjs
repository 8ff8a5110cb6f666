// Large folders in the real window (the built velmora under Xvfb, WebKitGTK), side by side with a
// small one: folders of 20, 3,000 and 20,000 entries, each made the root folder (listed and drawn),
// a document in it opened (read, its folder listed again, its text in the editor), and keys typed
// into the search box (real X key presses; the tree, then the flat list of files-only mode, filtered
// and drawn; the flat list holds at most the 4,000 entries of one bounded walk). Times run from the
// action in the page to the frame that shows its result; each figure
// is a median, with its ratio to the 20-entry folder's figure measured in the same run. A folder
// drawn again unchanged may be answered from what the app kept of it, so the folder is also drawn
// after a file was added to it and removed again (before the click, not timed): what a person
// waits for the first time, or after anything in the folder changed. Prints figures; asserts
// nothing.
//
//   node bench/page/folders.mjs [--rounds 5] [--sizes 20,3000,20000]
//   (VELMORA_BINARY: the executable, build/velmora by default)
import { mkdir, rm, unlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

import { AFTER_PAINT, EDITOR_VIEW, makeHome, startWindow, waitFor } from '../../tests/e2e/window/harness.mjs';
import { percentile } from '../../web/bench/documentsAndFigures.mjs';

const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const ROUNDS = Number(option('--rounds', 5));
const SIZES = String(option('--sizes', '20,3000,20000')).split(',').map(Number);
const median = (values) => percentile(values, 50);
const ms = (value) => `${value.toFixed(1)} ms`;

// A folder of `size` entries: Markdown and text files, and one folder in 2,000 (folders are drawn
// first: the documents opened stay among the first rows).
const entryName = (i) => (i % 2000 === 1999 ? `section-${i}` : `note-${String(i).padStart(5, '0')}.${i % 3 === 0 ? 'txt' : 'md'}`);
// Typed into the search box: every key changes what the filter keeps.
const QUERY = 'note-000';
const home = await makeHome();
const ws = join(home.root, 'ws');
for (const size of SIZES) {
  const folder = join(ws, `folder-${size}`);
  await mkdir(folder, { recursive: true });
  for (let i = 0; i < size; i++) {
    if (i % 2000 === 1999) await mkdir(join(folder, entryName(i)));
    else await writeFile(join(folder, entryName(i)), `# Note ${i}\n\nThe end of note ${i}.\n`);
  }
}

const w = await startWindow({ home, args: [ws] });
await w.request('POST', '/timeouts', { script: 600000 });
await w.find('.file-tree .tree-item-name', `folder-${SIZES[0]}`);

/**
 * Runs one of the page actions below and waits, frame by frame, until `name` is (or, with `gone`,
 * is no longer) a drawn row of the tree, or the editor's text ends with `text`: the time it took.
 */
async function timed(action, { name = null, gone = false, text = null } = {}) {
  const took = await w.execAsync(
    `${EDITOR_VIEW}
     const [action, name, gone, text] = args;
     const rowNamed = (n) => [...document.querySelectorAll('.file-tree .tree-item')].find((r) => r.querySelector('.tree-item-name')?.textContent === n);
     const holds = () => {
       if (text !== null) return editorView()?.state.doc.toString().trimEnd().endsWith(text);
       return gone ? !rowNamed(name) : !!rowNamed(name);
     };
     const start = performance.now();
     if (action.kind === 'click') rowNamed(action.row).click();
     else if (action.kind === 'menu') [...document.querySelectorAll('.tree-item-dropdown button')].find((b) => b.textContent === action.label).click();
     else if (action.kind === 'button') document.querySelector('button[title="' + action.title + '"]').click();
     for (;;) {
       await new Promise((frame) => requestAnimationFrame(frame));
       const now = performance.now();
       if (holds()) return now - start;
       if (now - start > 120000) return null;
     }`,
    action,
    name,
    gone,
    text,
  );
  if (typeof took !== 'number') {
    const alert = await w.request('GET', '/alert/text').catch(() => null);
    if (alert) console.log('alert:', alert);
    const state = await w.exec(`return [[...document.querySelectorAll('.sidebar-breadcrumb-item')].map(e=>e.textContent), [...document.querySelectorAll('.file-tree .tree-item-name')].map(e=>e.textContent).slice(0,5), document.querySelector('button[title="戻る"]')?.disabled]`);
    throw new Error(`${JSON.stringify(action)}: ${JSON.stringify(took)} ${JSON.stringify(state)}`);
  }
  return took;
}

/** Makes the folder the root folder from its item menu: the time until its first entry is drawn. */
async function makeRoot(size) {
  await w.contextClick('.file-tree .tree-item-name', `folder-${size}`);
  await w.find('.tree-item-dropdown button', '最上位（ルート）に設定');
  return timed({ kind: 'menu', label: '最上位（ルート）に設定' }, { name: entryName(1) });
}

/**
 * Makes the folder the root folder after a file came and went in it: its times moved, so nothing
 * kept of its last listing answers for it.
 */
async function makeRootChanged(size) {
  const added = join(ws, `folder-${size}`, 'added-meanwhile.md');
  await writeFile(added, 'x');
  await unlink(added);
  // The workspace's watcher sees the change first: what it redraws is not in the timed span.
  await new Promise((settled) => setTimeout(settled, 500));
  return makeRoot(size);
}

/** Back to the folder that holds the others, with this one closed again. */
async function backToWorkspace(size) {
  await timed({ kind: 'button', title: '戻る' }, { name: `folder-${size}` });
  if (await w.exec(`return [...document.querySelectorAll('.file-tree .tree-item')].some((r) => r.querySelector('.tree-item-name')?.textContent === arguments[0] && r.getAttribute('aria-expanded') === 'true')`, `folder-${size}`))
    await timed({ kind: 'click', row: `folder-${size}` }, { name: entryName(1), gone: true });
}

/** Keys typed into the search box, one every 150 ms: each key's time to the frame that shows its filtering. */
async function typeIntoSearch(text) {
  // Nothing of the measuring stays behind (a listener left would time every later key too): what a
  // typing left in the page made each later key slower, and the folders measured last paid for it.
  await w.exec(`${AFTER_PAINT}
    const field = document.querySelector('.sidebar-search-input');
    field.focus();
    const listening = new AbortController();
    window.__keys = { downs: [], shown: [], listening };
    const keys = window.__keys;
    const options = { capture: true, signal: listening.signal };
    // When the page takes the key: WebKit's event times come from the X server's clock.
    field.addEventListener('keydown', () => keys.downs.push(performance.now()), options);
    field.addEventListener('input', () => {
      const down = keys.downs[keys.downs.length - 1];
      afterPaint((shown) => keys.shown.push(shown - down));
    }, options);`);
  await w.press({ text, delay: 150 });
  const shown = await w.execAsync(
    `const keys = window.__keys;
     const start = performance.now();
     while (keys.shown.length < args[0] && performance.now() - start < 120000)
       await new Promise((frame) => requestAnimationFrame(frame));
     keys.listening.abort();
     return keys.shown;`,
    text.length,
  );
  await w.click('button[title="検索クリア"]');
  return shown;
}

const figures = new Map();
try {
  // Not measured: the page's first root change and first open (its code still warming up).
  await makeRoot(SIZES[0]);
  await timed({ kind: 'click', row: entryName(1) }, { text: 'The end of note 1.' });
  await backToWorkspace(SIZES[0]);
  console.log(`folders of ${SIZES.join(', ')} entries; ${ROUNDS} rounds, "${QUERY}" typed twice per list; window ${w.display}`);
  for (const size of SIZES) {
    const drawn = [];
    for (let round = 0; round < ROUNDS; round++) {
      drawn.push(await makeRoot(size));
      if (round < ROUNDS - 1) await backToWorkspace(size);
    }
    const opened = [];
    for (let round = 0; round < ROUNDS; round++) {
      const i = round % 2 === 0 ? 1 : 2;
      opened.push(await timed({ kind: 'click', row: entryName(i) }, { text: `The end of note ${i}.` }));
    }
    await waitFor('the overlay gone', async () => (await w.texts('.loading-overlay')).length === 0);
    const treeKeys = [...(await typeIntoSearch(QUERY)), ...(await typeIntoSearch(QUERY))];
    await w.click('button[title="フォルダを非表示にしてファイルのみ表示する"]');
    // The flat list comes from a bounded walk (at most 4,000 entries, in the folder's own order).
    await w.until('the flat list', `return document.querySelectorAll('.file-tree .tree-item').length > 0;`);
    const flatKeys = [...(await typeIntoSearch(QUERY)), ...(await typeIntoSearch(QUERY))];
    await w.click('button[title="フォルダを表示する"]');
    await backToWorkspace(size);
    const drawnChanged = [];
    for (let round = 0; round < ROUNDS; round++) {
      drawnChanged.push(await makeRootChanged(size));
      await backToWorkspace(size);
    }
    figures.set(size, {
      draw: median(drawn),
      drawChanged: median(drawnChanged),
      open: median(opened),
      key: median(treeKeys),
      flatKey: median(flatKeys),
      keyP95: percentile(treeKeys, 95),
      flatKeyP95: percentile(flatKeys, 95),
    });
  }

  const base = figures.get(SIZES[0]);
  const rows = [
    ['draw the folder (made the root folder)', 'draw'],
    ['draw, changed since last drawn', 'drawChanged'],
    ['open a document in it', 'open'],
    ['a key in the search box (tree)', 'key'],
    ['a key in the search box (files only)', 'flatKey'],
  ];
  for (const [label, key] of rows) {
    const cells = SIZES.map((size) => {
      const value = figures.get(size)[key];
      return size === SIZES[0] ? `${size}: ${ms(value)}` : `${size}: ${ms(value)} (x${(value / base[key]).toFixed(2)})`;
    });
    console.log(`${label.padEnd(40)} ${cells.join('   ')}`);
  }
  console.log(
    `key p95 (tree / files only): ${SIZES.map((size) => `${size}: ${ms(figures.get(size).keyP95)} / ${ms(figures.get(size).flatKeyP95)}`).join('   ')}`,
  );
} finally {
  await w.close();
  await rm(home.root, { recursive: true, force: true });
}
