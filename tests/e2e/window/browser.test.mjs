// The file browser as a person uses it: clicks on rows and buttons, names typed into the name
// dialog, the delete confirmation answered; the folder on disk checked after each step.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Key, makeHome, startWindow, waitFor } from './harness.mjs';

let w;
let ws;
before(async () => {
  const home = await makeHome();
  ws = join(home.home, 'ws');
  for (const dir of ['docs/deep', 'archive']) await mkdir(join(ws, dir), { recursive: true });
  const files = {
    'file2.md': '# two\n',
    'file10.md': '# ten\n',
    'todo.MD': 'todo\n',
    'notes.txt': 'plain notes\n',
    'docs/guide.md': '# Guide\n',
    'docs/deep/inner.md': 'inner\n',
    'archive/old.md': 'old\n',
  };
  for (const [path, text] of Object.entries(files)) await writeFile(join(ws, path), text);
  w = await startWindow({ home, args: [ws] });
  await w.recordToasts();
});
after(async () => {
  await w?.close();
});

// The tree as drawn: one line per row, indented two spaces per level.
const tree = () =>
  w.exec(`return [...document.querySelectorAll('.file-tree .tree-item')].map((row) =>
    '  '.repeat((parseInt(row.style.paddingLeft) - 8) / 12) + row.querySelector('.tree-item-name').textContent);`);

const untilTree = (expected) =>
  w.until(`the tree ${JSON.stringify(expected)}`, `
    const rows = [...document.querySelectorAll('.file-tree .tree-item')].map((row) =>
      '  '.repeat((parseInt(row.style.paddingLeft) - 8) / 12) + row.querySelector('.tree-item-name').textContent);
    return JSON.stringify(rows) === arguments[0];`, JSON.stringify(expected)).catch(async (error) => {
    assert.deepEqual(await tree(), expected, error.message);
  });

const ROW = '.file-tree .tree-item-name';
const button = (title) => `button[title="${title}"]`;
const MENU = '.tree-item-dropdown button';
const crumbs = () => w.exec(`return [...document.querySelectorAll('.sidebar-breadcrumb-item')].map((b) => b.textContent);`);
const untilToast = (text) => w.untilToast(text);

// Types a name into the open name dialog (replacing what it holds) and confirms with Enter.
async function nameDialog(name) {
  await w.type('.modal-input', `${Key.control}a`);
  await w.type('.modal-input', `${name}${Key.enter}`);
}

test('a fixture folder: expand and collapse, filter, make a folder the root and go back', async () => {
  await untilTree(['archive', 'docs', 'file2.md', 'file10.md', 'notes.txt', 'todo.MD']);

  await w.click(ROW, 'docs');
  await untilTree(['archive', 'docs', '  deep', '  guide.md', 'file2.md', 'file10.md', 'notes.txt', 'todo.MD']);
  await w.click(ROW, 'deep');
  await untilTree(['archive', 'docs', '  deep', '    inner.md', '  guide.md', 'file2.md', 'file10.md', 'notes.txt', 'todo.MD']);
  await w.click(ROW, 'docs');
  await untilTree(['archive', 'docs', 'file2.md', 'file10.md', 'notes.txt', 'todo.MD']);

  // The search box filters; a collapsed folder whose loaded content matches is drawn open.
  await w.type('.sidebar-search-input', 'INNER');
  await untilTree(['docs', '  deep', '    inner.md']);
  await w.click(button('検索クリア'));
  await untilTree(['archive', 'docs', 'file2.md', 'file10.md', 'notes.txt', 'todo.MD']);

  // The type filter keeps folders; todo.MD counts as Markdown in the tree.
  await w.click('#type-filter option[value="markdown"]');
  await untilTree(['archive', 'docs', 'file2.md', 'file10.md', 'todo.MD']);
  await w.click('#type-filter option[value="text"]');
  await untilTree(['archive', 'docs', 'notes.txt']);
  await w.click('#type-filter option[value="all"]');

  // A folder made the root from its item menu; back, forward and up.
  await w.contextClick(ROW, 'docs');
  await w.click(MENU, '最上位（ルート）に設定');
  await untilTree(['deep', '  inner.md', 'guide.md']);
  assert.deepEqual(await crumbs(), ['ws', 'docs']);
  await w.click(button('戻る'));
  await untilTree(['archive', 'docs', '  deep', '    inner.md', '  guide.md', 'file2.md', 'file10.md', 'notes.txt', 'todo.MD']);
  assert.deepEqual(await crumbs(), ['home', 'ws']);
  await w.click(button('進む'));
  await untilTree(['deep', '  inner.md', 'guide.md']);
  await w.click(button('上の階層へ'));
  await untilTree(['archive', 'docs', '  deep', '    inner.md', '  guide.md', 'file2.md', 'file10.md', 'notes.txt', 'todo.MD']);
  // Up was recorded after docs: forward is the end of the history, back leads to docs.
  assert.equal(await w.exec(`return document.querySelector('button[title="進む"]').disabled`), true);
  await w.click(button('戻る'));
  await untilTree(['deep', '  inner.md', 'guide.md']);
  await w.click(button('戻る'));
  await untilTree(['archive', 'docs', '  deep', '    inner.md', '  guide.md', 'file2.md', 'file10.md', 'notes.txt', 'todo.MD']);
  await w.click(ROW, 'docs');
  await w.click(ROW, 'archive');
  await untilTree(['archive', '  old.md', 'docs', 'file2.md', 'file10.md', 'notes.txt', 'todo.MD']);
  await w.click(ROW, 'archive');
});

test('create, rename and delete a file and a folder; the delete asks first', async () => {
  // A new file in the root folder, opened at once.
  await w.click(button('ルートフォルダ内に新規ファイル作成'));
  await nameDialog('plan');
  await untilToast('新規ファイルを作成しました');
  assert.equal(await readFile(join(ws, 'plan.md'), 'utf8'), '');
  await w.until('plan.md open', `return document.querySelector('.breadcrumb-item.current')?.textContent === 'plan.md';`);
  await writeFile(join(ws, 'plan.md'), 'kept text\n');

  // A name that would reach another folder keeps the dialog open and creates nothing.
  await w.click(button('ルートフォルダ内に新規フォルダ作成'));
  await nameDialog('a/b');
  assert.match(await w.exec(`return document.querySelector('.modal-error')?.textContent`), /\//);
  assert.equal(existsSync(join(ws, 'a')), false);
  await nameDialog('drafts');
  await untilToast('新規フォルダを作成しました');
  assert.equal(existsSync(join(ws, 'drafts')), true);
  await writeFile(join(ws, 'drafts', 'x.md'), 'x\n');

  // Renaming the open file keeps it open under the new name, its text untouched.
  await w.contextClick(ROW, 'plan.md');
  await w.click(MENU, '名前変更...');
  assert.equal(await w.exec(`return document.querySelector('.modal-input').value`), 'plan.md');
  await nameDialog('plan-2.md');
  await w.find(ROW, 'plan-2.md');
  assert.equal(existsSync(join(ws, 'plan.md')), false);
  assert.equal(await readFile(join(ws, 'plan-2.md'), 'utf8'), 'kept text\n');
  await w.until('the new name in the toolbar', `return document.querySelector('.breadcrumb-item.current')?.textContent === 'plan-2.md';`);

  await w.contextClick(ROW, 'drafts');
  await w.click(MENU, '名前変更...');
  await nameDialog('drafts-old');
  await w.find(ROW, 'drafts-old');
  assert.equal(existsSync(join(ws, 'drafts')), false);
  assert.equal(await readFile(join(ws, 'drafts-old', 'x.md'), 'utf8'), 'x\n');

  // The delete asks; declining keeps the file.
  await w.contextClick(ROW, 'plan-2.md');
  await w.click(MENU, '削除');
  assert.equal(await w.alertText(), 'ファイル「plan-2.md」を削除してもよろしいですか？');
  await w.dismissAlert();
  assert.equal(await readFile(join(ws, 'plan-2.md'), 'utf8'), 'kept text\n');

  await w.contextClick(ROW, 'plan-2.md');
  await w.click(MENU, '削除');
  assert.equal(await w.alertText(), 'ファイル「plan-2.md」を削除してもよろしいですか？');
  await w.acceptAlert();
  await untilToast('削除しました');
  assert.equal(existsSync(join(ws, 'plan-2.md')), false);
  // The deleted file was the open document: the editor is empty again.
  await w.until('no open document', `return document.body.innerText.includes('ドキュメント未選択');`);

  await w.contextClick(ROW, 'drafts-old');
  await w.click(MENU, '削除');
  assert.equal(await w.alertText(), 'フォルダ「drafts-old」を削除してもよろしいですか？');
  await w.acceptAlert();
  await untilTree(['archive', 'docs', 'file2.md', 'file10.md', 'notes.txt', 'todo.MD']);
  assert.equal(existsSync(join(ws, 'drafts-old')), false);
});

test('a folder of 3,000 entries: only the rows in view are drawn; scrolling, opening and filtering reach any of them', async () => {
  const big = join(ws, 'big');
  await mkdir(big);
  for (let i = 0; i < 3000; i++) await writeFile(join(big, `n-${String(i).padStart(4, '0')}.md`), `# ${i}\n`);
  // Opened as the root folder by its path in the search box (filled in whole: the driver's typing
  // loses the capitals of the temporary folder's name after an earlier shortcut).
  await w.fill('.sidebar-search-input', big);
  await w.type('.sidebar-search-input', Key.enter);
  await w.find(ROW, 'n-0000.md');
  const drawn = () => w.texts(ROW);
  assert.ok((await drawn()).length < 100, `${(await drawn()).length} rows drawn`);

  // Scrolling the tree draws the rows it reaches, each where it belongs; a person clicks one.
  await w.exec(`document.querySelector('.tree-container').scrollTop = 2500 * 32`);
  await w.find(ROW, 'n-2500.md');
  assert.ok(!(await drawn()).includes('n-0000.md'));
  await w.click(ROW, 'n-2503.md');
  await w.until('n-2503.md open', `return document.querySelector('.breadcrumb-item.current')?.textContent === 'n-2503.md';`);
  await waitFor('its text', async () => (await w.editorText()) === '# 2503\n');
  // The open listed the folder again: the row stays drawn where it was, marked open.
  await w.until('the open row', `return [...document.querySelectorAll('.file-tree .tree-item.active')].map((r) => r.textContent).join() .includes('n-2503.md');`);

  // Keys in the search box filter the whole folder, drawn or not, in the tree and in the flat list.
  await w.type('.sidebar-search-input', 'n-2999');
  await untilTree(['n-2999.md']);
  await w.click(button('検索クリア'));
  await w.click(button('フォルダを非表示にしてファイルのみ表示する'));
  await w.find(ROW, 'n-0000.md');
  await w.type('.sidebar-search-input', 'n-177');
  await w.until('the flat list filtered', `
    const names = [...document.querySelectorAll('.file-tree .tree-item-name')].map((n) => n.textContent);
    return names.length === 10 && names.every((n) => n.startsWith('n-177'));`);
  await w.click(button('検索クリア'));
  await w.click(button('フォルダを表示する'));
  await w.click(button('戻る'));
  await w.find(ROW, 'big');
});

// A person makes a folder the root as soon as the window shows the one it started with, while the
// start-up's other listings are still under way; each of a few fresh starts must take it.
test('a folder made the root at once after the window starts', async () => {
  for (let start = 0; start < 3; start++) {
    const home = await makeHome();
    const folder = join(home.home, 'start');
    await mkdir(join(folder, 'many'), { recursive: true });
    await mkdir(join(folder, 'small'));
    await writeFile(join(folder, 'small', 'inside.md'), '# inside\n');
    await Promise.all(Array.from({ length: 2000 }, (_, i) => writeFile(join(folder, 'many', `m-${i}.md`), `# ${i}\n`)));
    const win = await startWindow({ home, args: [folder] });
    try {
      await win.contextClick(ROW, 'small');
      await win.click(MENU, '最上位（ルート）に設定');
      await win.until(`start ${start}: small as the root`, `
        const rows = [...document.querySelectorAll('.file-tree .tree-item-name')].map((n) => n.textContent);
        return rows.join() === 'inside.md';`);
      assert.deepEqual(
        await win.exec(`return [...document.querySelectorAll('.sidebar-breadcrumb-item')].map((b) => b.textContent);`),
        ['start', 'small'],
      );
    } finally {
      await win.close();
    }
  }
});
