// Writing in the window as a person does: typing into the editor, the preview beside it, find and
// replace from Ctrl+F, copying as post text, and zen mode; the file on disk checked after Ctrl+S.
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { EDITOR_VIEW, Key, makeHome, startWindow, waitFor } from './harness.mjs';

const DOCUMENTS = {
  'list.md': '# Tasks\n',
  'preview.md':
    '# Report\n\n| name | count |\n| --- | --- |\n| 東京 | 3 |\n\n<script>window.__ran = true;</script>\n' +
    '<img src="missing.png" onerror="window.__ran = true">\n\n[bad](javascript:window.__ran=true)\n',
  'find.md': '# 見出し\nİstanbul は大都市。istanbul も ISTANBUL も。\n東京の会議 abc\nİİ abc 最後の行\n',
  'post.md': '# 週報\n\n## 進捗\n\n- **設計**を終えた\n- [資料](https://example.com/)を共有\n\n> 来週も続ける\n',
  'zen.md': '# Plan\n\n| step | owner |\n| --- | --- |\n| draft | 佐藤 |\n\n- [x] done\n- [ ] todo\n\n~~dropped~~ kept\n',
  'paste.md': '# Paste\n\nbefore XX after\n',
};

let w;
let ws;
before(async () => {
  const home = await makeHome();
  ws = join(home.root, 'ws');
  await mkdir(ws, { recursive: true });
  for (const [name, text] of Object.entries(DOCUMENTS)) await writeFile(join(ws, name), text);
  w = await startWindow({ home, args: [ws] });
});
after(async () => {
  await w?.close();
});

const editorText = async () => (await w.texts('.markdown-textarea'))[0];

/** Opens a document from the tree and waits for its text in the editor. */
const open = (name) => w.openFromTree(join(ws, name));

/** Ctrl+S as a person presses it, then the file on disk until it holds `expected`. */
async function saveAndRead(name, expected) {
  await w.press('ctrl+s');
  const file = join(ws, name);
  await waitFor(`${name} on disk`, async () => (await readFile(file, 'utf8')) === expected).catch(async () => {
    assert.equal(await readFile(file, 'utf8'), expected);
  });
  await waitFor('the saved mark', async () => (await w.texts('.unsaved-indicator')).length === 0);
}

test('typed list items continue, an empty item ends the list, and Ctrl+S writes what was typed', async () => {
  await open('list.md');
  await w.type('.markdown-textarea', `- one${Key.enter}two${Key.enter}${Key.enter}1. first${Key.enter}second${Key.enter}${Key.enter}`);
  await w.type('.markdown-textarea', `- [x] task${Key.enter}next${Key.enter}${Key.enter}end`);
  const expected = '# Tasks\n- one\n- two\n1. first\n2. second\n- [x] task\n- [x] next\nend';
  assert.equal(await editorText(), expected);
  await saveAndRead('list.md', expected);
});

test('the preview renders a table in its wrapper and runs no script of the document', async () => {
  await open('preview.md');
  const preview = await w.until('the rendered table', `
    const table = document.querySelector('.preview-wrapper .table-wrapper > table');
    return table && [...table.querySelectorAll('th, td')].map((cell) => cell.textContent);`);
  assert.deepEqual(preview, ['name', 'count', '東京', '3']);
  assert.deepEqual(
    await w.exec(`const p = document.querySelector('.preview-wrapper');
      return [p.querySelectorAll('script').length, p.querySelectorAll('[onerror]').length,
              [...p.querySelectorAll('a')].map((a) => a.getAttribute('href')), window.__ran === true];`),
    [0, 0, [null], false],
  );
  // Typing updates the preview: a new row appears.
  await w.type('.markdown-textarea', `${Key.enter}| 大阪 | 5 |`);
  const text = await editorText();
  assert.ok(text.endsWith('[bad](javascript:window.__ran=true)\n\n| 大阪 | 5 |'), text);
});

test('find and replace across a Japanese line and dotted capitals leaves every other character alone', async () => {
  await open('find.md');
  const original = DOCUMENTS['find.md'];
  await w.press('ctrl+f');
  await w.type('.file-find-input', `istanbul${Key.enter}`);
  await waitFor('two hits', async () => (await w.texts('.file-find-count'))[0] === '1/2');
  // The first hit is selected in the editor at its place in the original text.
  const [from, to] = await w.editorSelection();
  assert.equal(`${(await editorText()).slice(from, to)}@${from}`, `istanbul@${original.indexOf('istanbul')}`);

  await w.type('.file-replace-input', 'X');
  await w.click('.file-find-bar button', 'すべて置換');
  const replaced = original.replace('istanbul', 'X').replace('ISTANBUL', 'X');
  await waitFor('the replaced text', async () => (await editorText()) === replaced);

  // A term after letters that grow when lower-cased: the right characters change.
  await w.click('.file-find-input');
  await w.type('.file-find-input', `${Key.control}a`);
  await w.type('.file-find-input', `abc${Key.enter}`);
  await waitFor('the abc hits', async () => (await w.texts('.file-find-count'))[0] === '1/2');
  await w.click('.file-replace-input');
  await w.type('.file-replace-input', `${Key.control}a`);
  await w.type('.file-replace-input', '議事録');
  await w.click('.file-find-bar button', 'すべて置換');
  const expected = replaced.replaceAll('abc', '議事録');
  await waitFor('the second replacement', async () => (await editorText()) === expected);
  await saveAndRead('find.md', expected);
  assert.equal(expected, '# 見出し\nİstanbul は大都市。X も X も。\n東京の会議 議事録\nİİ 議事録 最後の行\n');
  await w.click('button[title="検索を閉じる"]');
});

test('copy as post text puts the converted text on the clipboard', async () => {
  await open('post.md');
  await w.toolbarButton('本文をXなどに貼りやすい投稿向けテキストに変換してコピー');
  await waitFor('the toast', async () => (await w.texts('.toast-notification.visible'))[0] === '本文を投稿向けテキストでコピーしました');
  assert.equal(await w.clipboard(), '【週報】\n\n■ 進捗\n\n・設計を終えた\n・資料を共有\n\n「来週も続ける」');
});

test('zen mode keeps a table, task boxes and strikethrough through an edit', async () => {
  await open('zen.md');
  await w.press('F10');  // the window's key, not GTK's menu bar
  await w.until('the sheet filled', `return document.querySelector('.zen-wysiwyg-editor table') !== null;`);
  // A word typed at the end of the last paragraph.
  await w.exec(`const sheet = document.querySelector('.zen-wysiwyg-editor');
    sheet.focus();
    const range = document.createRange();
    range.selectNodeContents(sheet.lastElementChild);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);`);
  await w.press({ text: ' too' });
  await w.until('the typed word', `return document.querySelector('.zen-wysiwyg-editor').textContent.includes('kept too');`);
  await w.press('Escape');
  await w.until('the editor again', `return document.querySelector('.markdown-textarea') !== null;`);
  // Task boxes come back in the converter's list spacing and the text ends without a line break,
  // as the converter writes them; the rest byte for byte.
  const expected = DOCUMENTS['zen.md']
    .replace('- [x] done\n- [ ] todo', '-   [x] done\n-   [ ] todo')
    .replace('~~dropped~~ kept\n', '~~dropped~~ kept too');
  assert.equal(await editorText(), expected);
  await saveAndRead('zen.md', expected);
});

test('ペースト in the context menu pastes what another program put on the clipboard, in the editor and in the zen sheet', async () => {
  await open('paste.md');
  // The clipboard belongs to another program (xclip), as when text was copied elsewhere.
  await w.setClipboard('貼り付け text');
  await w.contextClick('.markdown-textarea .cm-line');
  // The selection to paste over, chosen while the menu is open (the right click may have moved it).
  await w.exec(`${EDITOR_VIEW} const view = editorView();
    const from = view.state.doc.toString().indexOf('XX');
    view.dispatch({ selection: { anchor: from, head: from + 2 } });`);
  await w.click('.editor-context-menu button', 'ペースト');
  await waitFor('the pasted text', async () => (await editorText()) === '# Paste\n\nbefore 貼り付け text after\n');

  await w.press('F10');
  await w.until('the sheet filled', `return document.querySelector('.zen-wysiwyg-editor h1') !== null;`);
  // Its toast is drawn over the zen layout, not under it (hit-tested for the test's look only:
  // the toast ignores the pointer).
  await w.until('the toast on top', `
    const toast = document.querySelector('.toast-notification.visible');
    if (!toast) return false;
    const box = toast.getBoundingClientRect();
    toast.style.pointerEvents = 'auto';
    const onTop = toast.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
    toast.style.pointerEvents = '';
    return onTop;`);
  await w.setClipboard(' 二度目');
  await w.contextClick('.zen-wysiwyg-editor p');
  // The caret at the end of the last paragraph.
  await w.exec(`const sheet = document.querySelector('.zen-wysiwyg-editor');
    const range = document.createRange();
    range.selectNodeContents(sheet.lastElementChild);
    range.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(range);`);
  await w.click('.editor-context-menu button', 'ペースト');
  await w.until('the pasted text in the sheet', `return document.querySelector('.zen-wysiwyg-editor').textContent.includes('after 二度目');`);
  await w.press('Escape');
  await w.until('the editor again', `return document.querySelector('.markdown-textarea') !== null;`);
  assert.equal(await editorText(), '# Paste\n\nbefore 貼り付け text after 二度目');
  await saveAndRead('paste.md', '# Paste\n\nbefore 貼り付け text after 二度目');
});
