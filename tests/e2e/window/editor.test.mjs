// The plain editor in the window, typed into with real X key presses: every key reaches the disk
// when the person switches documents or quits right after typing into a large document; undo and
// redo on the keys, the menu's accelerators and its items, each document with its own history; the
// column as the page draws it.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { alive, makeHome, startWindow, waitFor } from './harness.mjs';

const run = promisify(execFile);

// About 300 KB of ordinary Markdown: headings, paragraphs and list items.
function largeDocument(bytes) {
  const parts = [];
  for (let i = 0, size = 0; size < bytes; i++) {
    const part = `## Section ${i}\n\nA paragraph of plain prose for section ${i}, long enough to wrap once in the column.\n\n- item ${i}\n- 項目 ${i}\n\n`;
    parts.push(part);
    size += Buffer.byteLength(part);
  }
  return parts.join('');
}

const BIG = largeDocument(300 * 1024);

async function workspace(home) {
  const ws = join(home.root, 'ws');
  await mkdir(ws, { recursive: true });
  await writeFile(join(ws, 'big.md'), BIG);
  await writeFile(join(ws, 'a.md'), 'alpha\n');
  await writeFile(join(ws, 'b.md'), 'beta\n');
  return ws;
}

/** Opens a document from the tree and waits for its text in the editor. */
const open = (w, ws, name) => w.openFromTree(join(ws, name));

/** The file holds expected (shown by its length and its end when it does not). */
async function assertOnDisk(file, expected) {
  const text = await readFile(file, 'utf8');
  assert.deepEqual([text.length, text.slice(-40)], [expected.length, expected.slice(-40)]);
  assert.ok(text === expected);
}

/** Puts the caret at the end of the open document. */
async function caretAtEnd(w) {
  const length = (await w.editorText()).length;
  await w.selectInEditor(length);
}

test('switching right after typing into a 300 KB document saves every key first', async () => {
  const home = await makeHome();
  const ws = await workspace(home);
  const w = await startWindow({ home, args: [ws] });
  try {
    await open(w, ws, 'big.md');
    await caretAtEnd(w);
    await w.press({ text: 'NORMALTYPIST', delay: 20 });
    await w.clickThroughX('.file-tree .tree-item-name', 'a.md');
    await waitFor('a.md shown', async () => (await w.editorText()) === 'alpha\n');
    await assertOnDisk(join(ws, 'big.md'), `${BIG}NORMALTYPIST`);
  } finally {
    await w.close();
  }
});

test('quitting right after typing into a 300 KB document saves every key first', async () => {
  const home = await makeHome();
  const ws = await workspace(home);
  const w = await startWindow({ home, args: [ws] });
  try {
    await open(w, ws, 'big.md');
    await caretAtEnd(w);
    const pid = await w.pid();
    await w.press({ text: 'QUITBIGDOC', delay: 20 }, 'ctrl+q');
    await waitFor('the process to end', () => !alive(pid), { timeout: 20000 });
    await assertOnDisk(join(ws, 'big.md'), `${BIG}QUITBIGDOC`);
  } finally {
    await w.close();
  }
});

let w;
let ws;
before(async () => {
  const home = await makeHome();
  ws = await workspace(home);
  w = await startWindow({ home, args: [ws] });
});
after(async () => {
  await w?.close();
});

test('Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y undo and redo in the editor; other fields keep their own undo', async () => {
  await open(w, ws, 'a.md');
  await caretAtEnd(w);
  // One key: the history groups keys typed within half a second, and a busy machine can space
  // a word's keys further apart than that.
  await w.press({ text: 'q' });
  await waitFor('the typed key', async () => (await w.editorText()) === 'alpha\nq');
  // The menu's accelerators: GTK takes them before the page, which takes them for its editor.
  await w.press('ctrl+z');
  await waitFor('undone', async () => (await w.editorText()) === 'alpha\n');
  await w.press('ctrl+shift+z');
  await waitFor('redone', async () => (await w.editorText()) === 'alpha\nq');
  await w.press('ctrl+z');
  await waitFor('undone again', async () => (await w.editorText()) === 'alpha\n');
  await w.press('ctrl+y');
  await waitFor('redone with Ctrl+Y', async () => (await w.editorText()) === 'alpha\nq');

  // In an ordinary field the menu's Undo is the web view's own.
  await w.press('ctrl+f');
  await w.find('.file-find-input');
  await w.press({ text: 'xyz' });
  await waitFor('the find field', async () => (await w.texts('.file-find-input'))[0] === 'xyz');
  await w.press('ctrl+z');
  await waitFor('the find field undone', async () => (await w.texts('.file-find-input'))[0] === '');
  assert.equal(await w.editorText(), 'alpha\nq');
  await w.press('Escape');
});

test('each document keeps its own history, across saving and switching', async () => {
  await waitFor('the earlier typing saved', async () => (await w.texts('.unsaved-indicator')).length === 0);
  await open(w, ws, 'a.md');
  await caretAtEnd(w);
  await w.press({ text: ' two' });
  await waitFor('typed', async () => (await w.editorText()).endsWith(' two'));
  // Switching saves a.md (auto-save is on) and shows b.md with a history of its own.
  await open(w, ws, 'b.md');
  await w.selectInEditor(0);
  await w.press('ctrl+z');
  assert.equal(await w.editorText(), 'beta\n');
  assert.equal(await readFile(join(ws, 'b.md'), 'utf8'), 'beta\n');
  // Back in a.md its history is there, saved or not.
  await open(w, ws, 'a.md');
  await caretAtEnd(w);
  const saved = await w.editorText();
  await w.press('ctrl+z');
  await waitFor('a.md undone', async () => (await w.editorText()) !== saved);
  assert.ok(saved.startsWith(await w.editorText()), await w.editorText());
});

test("the Edit menu's Undo and Redo, chosen with the mouse, act on the editor", async () => {
  await waitFor('the earlier typing saved', async () => (await w.texts('.unsaved-indicator')).length === 0);
  await open(w, ws, 'b.md');
  await caretAtEnd(w);
  await w.press({ text: 'menu' });
  await waitFor('typed', async () => (await w.editorText()) === 'beta\nmenu');
  const edit = (await w.dumpUi()).menus.find((menu) => menu.title === '編集').box;
  const env = { ...process.env, DISPLAY: w.display };
  const [windowId] = await w.windows();
  // The menu opens below its title; its items are one line high each, Undo first, Redo second.
  const choose = async (line) => {
    await run('xdotool', ['mousemove', '--window', windowId, '--sync', String(edit[0] + edit[2] / 2), String(edit[1] + edit[3] / 2), 'click', '1'], { env });
    await waitFor('the menu open', async () => (await w.windows()).length > 1);
    const y = edit[1] + edit[3] + 4 + edit[3] * (line + 0.5);
    // On a busy machine the menu can be mapped before it takes the pointer, and a click then is
    // lost; an item that was chosen closes the menu, so clicking again while it is open is safe.
    for (let attempt = 1; ; attempt++) {
      await run('xdotool', ['mousemove', '--window', windowId, '--sync', String(edit[0] + 30), String(Math.round(y)), 'click', '1'], { env });
      try {
        await waitFor('the menu closed', async () => (await w.windows()).length === 1, { timeout: attempt < 4 ? 3000 : 20000 });
        return;
      } catch (error) {
        if (attempt >= 4) throw error;
      }
    }
  };
  await choose(0);
  await waitFor('undone from the menu', async () => (await w.editorText()) === 'beta\n');
  await choose(1);
  await waitFor('redone from the menu', async () => (await w.editorText()) === 'beta\nmenu');
  // A person clicks back into the text to type on.
  await w.clickThroughX('.markdown-textarea');
});

test('the editor is the column the page names, styled under the page policy, and drives the preview', async () => {
  await open(w, ws, 'big.md');
  const look = await w.exec(`
    const content = document.querySelector('.markdown-textarea');
    const column = document.querySelector('.editor-wrapper');
    const style = getComputedStyle(content);
    const box = getComputedStyle(column);
    return {
      element: content.classList.contains('cm-content') && content.isContentEditable,
      placeholder: content.getAttribute('aria-placeholder'),
      wraps: style.whiteSpace,
      font: [style.fontSize, Math.round(parseFloat(style.lineHeight) * 10) / 10],
      column: [box.maxWidth, box.paddingTop, box.paddingLeft],
      height: document.querySelector('.cm-editor').getBoundingClientRect().height >= 500,
      autospace: CSS.supports('text-autospace', 'normal') ? style.textAutospace : 'no-autospace',
      drawnLines: document.querySelectorAll('.cm-line').length,
    };`);
  assert.deepEqual({ ...look, drawnLines: look.drawnLines < 1000 }, {
    element: true,
    placeholder: 'マークダウンで文章を入力...',
    // The editor's own rules apply although the page's policy refuses inline style elements.
    wraps: 'break-spaces',
    font: ['16px', 27.2],
    column: ['800px', '48px', '48px'],
    height: true,
    autospace: 'no-autospace',
    // Only the lines in sight are drawn, whatever the document's length.
    drawnLines: true,
  });

  // Scrolling the editor scrolls the preview to the same share; the preview moves nothing back.
  const lastHeading = BIG.trim().split('\n').filter((line) => line.startsWith('## ')).pop().slice(3);
  await w.until('the whole preview', `return [...document.querySelectorAll('.preview-wrapper h2')].pop()?.textContent === arguments[0];`, lastHeading);
  const scrolled = await w.execAsync(`
    const scroller = document.querySelector('.cm-scroller');
    const preview = document.querySelector('.preview-pane');
    scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) / 2;
    for (let i = 0; i < 50 && preview.scrollTop === 0; i++) await new Promise((frame) => requestAnimationFrame(frame));
    const share = preview.scrollTop / (preview.scrollHeight - preview.clientHeight);
    const editorTop = scroller.scrollTop;
    preview.scrollTop = 0;
    await new Promise((frame) => requestAnimationFrame(frame));
    return [Math.abs(share - 0.5) < 0.05, scroller.scrollTop === editorTop];`);
  assert.deepEqual(scrolled, [true, true]);
});
