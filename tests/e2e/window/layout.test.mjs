// The window at its default size (800 x 600): the open document's name is drawn whole in the
// toolbar, no button covers another, and the buttons that did not fit work from the overflow menu.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { makeHome, startWindow, waitFor } from './harness.mjs';

let w;
let folder;
before(async () => {
  const home = await makeHome();
  folder = join(home.home, 'projects', 'workspace');
  await mkdir(folder, { recursive: true });
  await writeFile(join(folder, 'meeting-notes.md'), '# Notes\n');
  w = await startWindow({ home, args: [join(folder, 'meeting-notes.md')] });
  await waitFor('the document', async () => (await w.editorText()) === '# Notes\n');
});
after(async () => {
  await w?.close();
});

// The toolbar as drawn: each crumb's shown and whole width, each button's box and tooltip.
const toolbar = () =>
  w.exec(`
    const bar = document.querySelector('.toolbar').getBoundingClientRect();
    const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
    return {
      bar: box(document.querySelector('.toolbar')),
      width: window.innerWidth,
      crumbs: [...document.querySelectorAll('.breadcrumb-item')].map((e) => ({ text: e.textContent, shown: e.clientWidth, whole: e.scrollWidth })),
      buttons: [...document.querySelectorAll('.toolbar button:not(.dropdown-item)')].map((e) => ({ title: e.title || e.textContent, ...box(e) })),
    };`);

function assertDrawnWhole(drawn) {
  const name = drawn.crumbs.at(-1);
  assert.equal(name.text, 'meeting-notes.md');
  assert.ok(name.shown > 0 && name.shown >= name.whole - 1, `the name is cut: ${JSON.stringify(name)}`);
  for (const [i, a] of drawn.buttons.entries()) {
    assert.ok(a.left >= drawn.bar.left && a.right <= drawn.bar.right + 0.5, `${a.title} outside the toolbar`);
    for (const b of drawn.buttons.slice(i + 1)) {
      const apart = a.right <= b.left + 0.5 || b.right <= a.left + 0.5;
      assert.ok(apart, `${a.title} and ${b.title} overlap: ${JSON.stringify(drawn)}`);
    }
  }
}

test('at 800 x 600 the name is drawn whole and no button covers another', async () => {
  assert.equal(await w.exec('return window.outerWidth'), 800);
  const drawn = await toolbar();
  assertDrawnWhole(drawn);
  assert.deepEqual(drawn.crumbs.map((c) => c.text), ['workspace', 'meeting-notes.md']);
  // What did not fit is in the menu: the toolbar keeps save and the view modes.
  const titles = drawn.buttons.map((b) => b.title);
  assert.ok(titles.includes('その他の操作'), JSON.stringify(titles));
  assert.ok(titles.includes('ファイルを保存 (Ctrl+S)') && titles.includes('スプリットビュー'), JSON.stringify(titles));
});

test('a button that moved into the overflow menu works from there', async () => {
  await w.click('button[title="その他の操作"]');
  const items = await w.texts('.toolbar-overflow-menu button');
  assert.ok(items.includes('親フォルダをターミナルで開く'), JSON.stringify(items));
  const shown = new Set((await toolbar()).buttons.map((b) => b.title));
  for (const item of items) assert.ok(!shown.has(item), `${item} is both in the toolbar and in the menu`);
  await w.click('.toolbar-overflow-menu button', 'フルパスをコピー');
  await w.until('the toast', `return document.querySelector('.toast-notification.visible')?.textContent === 'パスをクリップボードにコピーしました';`);
  assert.equal(await w.clipboard(), join(folder, 'meeting-notes.md'));
  assert.deepEqual(await w.texts('.toolbar-overflow-menu'), []);
});

test('with the sidebar closed the buttons come back out of the menu', async () => {
  const before = (await toolbar()).buttons.length;
  await w.press('ctrl+backslash');
  await w.until('the sidebar closed', `return document.querySelector('.sidebar.closed') !== null;`);
  await w.until('more buttons in the toolbar', `return document.querySelectorAll('.toolbar button').length > arguments[0];`, before);
  assertDrawnWhole(await toolbar());
  await w.press('ctrl+backslash');
  await w.until('the sidebar open', `return document.querySelector('.sidebar.closed') === null;`);
  assertDrawnWhole(await toolbar());
});
