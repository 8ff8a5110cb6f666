// A person's text in the window: auto-save and Ctrl+S reach the disk, switching documents or
// closing the window with unsaved edits saves or asks first, quick opens end on the last one, and
// a save from a remote client reloads the open document.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { alive, freePort, makeHome, startWindow, waitFor } from './harness.mjs';

const run = promisify(execFile);
const DOCUMENTS = { 'a.md': '# A\n', 'b.md': '# B\n', 'c.md': '# C\n', 'long.md': '# Long\n' + '長い行の本文です。\n'.repeat(8000) };

let w;
let ws;
before(async () => {
  const home = await makeHome();
  ws = join(home.root, 'ws');
  await mkdir(ws, { recursive: true });
  for (const [name, text] of Object.entries(DOCUMENTS)) await writeFile(join(ws, name), text);
  w = await startWindow({ home, args: [ws] });
  await w.find('.file-tree .tree-item-name', 'c.md');
});
after(async () => {
  await w?.close();
});

const disk = (name) => readFile(join(ws, name), 'utf8');
const editorText = async () => (await w.texts('.markdown-textarea'))[0];
const shown = async () => [(await w.texts('.breadcrumb-item.current'))[0], await editorText()];
const unsaved = async () => (await w.texts('.unsaved-indicator')).length > 0;

async function untilDisk(name, expected) {
  await waitFor(`${name} on disk`, async () => (await disk(name)) === expected).catch(async () => {
    assert.equal(await disk(name), expected);
  });
}

const open = (name) => w.openFromTree(join(ws, name));

test('auto-save writes typed text; with auto-save off Ctrl+S does', async () => {
  await open('a.md');
  await w.type('.markdown-textarea', 'typed');
  await untilDisk('a.md', '# A\ntyped');
  await waitFor('the saved mark', async () => !(await unsaved()));

  // Auto-save off in the settings dialog.
  await w.click('[title="翻訳読み支援設定"]');
  await w.click('label', '自動保存 (Auto Save) を有効化');
  await w.click('button', '設定を閉じる');
  await waitFor('the dialog closed', async () => (await w.texts('label')).every((t) => !t.includes('自動保存')));

  await w.type('.markdown-textarea', ' and saved');
  assert.equal(await unsaved(), true);
  await w.press('ctrl+s');
  await untilDisk('a.md', '# A\ntyped and saved');
  await waitFor('the saved mark', async () => !(await unsaved()));
});

test('opening another document with unsaved edits asks; kept edits stay, saved ones reach the disk', async () => {
  // Auto-save is off from the test before.
  await w.type('.markdown-textarea', ' draft');
  await w.click('.file-tree .tree-item-name', 'b.md');
  assert.equal(await w.alertText(), '「a.md」に未保存の変更があります。保存しますか？');
  await w.dismissAlert();
  assert.equal(await w.alertText(), '「a.md」の未保存の変更を破棄しますか？');
  await w.dismissAlert();
  await waitFor('a.md kept', async () => JSON.stringify(await shown()) === JSON.stringify(['a.md', '# A\ntyped and saved draft']));
  assert.equal(await unsaved(), true);
  assert.equal(await disk('a.md'), '# A\ntyped and saved');

  await w.click('.file-tree .tree-item-name', 'b.md');
  assert.equal(await w.alertText(), '「a.md」に未保存の変更があります。保存しますか？');
  await w.acceptAlert();
  await waitFor('b.md open', async () => JSON.stringify(await shown()) === JSON.stringify(['b.md', '# B\n']));
  assert.equal(await disk('a.md'), '# A\ntyped and saved draft');
});

test('quick successive opens end on the last one with its own text', async () => {
  const ends = async (last) => {
    const text = await disk(last);
    await waitFor(`${last} open`, async () => JSON.stringify(await shown()) === JSON.stringify([last, text]));
    // Nothing arrives later to replace it.
    await waitFor('no overlay', async () => (await w.texts('.loading-overlay')).length === 0);
    assert.deepEqual(await shown(), [last, text]);
    assert.equal(await unsaved(), false);
  };
  // Clicks as fast as the driver sends them.
  for (const round of [['a.md', 'c.md'], ['c.md', 'b.md', 'a.md']]) {
    for (const name of round) await w.click('.file-tree .tree-item-name', name);
    await ends(round[round.length - 1]);
  }
  // Files handed over by the desktop arrive back to back, the long one still being read.
  for (const round of [['long.md', 'b.md'], ['a.md', 'long.md', 'c.md', 'long.md']]) {
    const second = await w.launchAgain(round.map((name) => join(ws, name)));
    assert.equal(second.code, 0, second.stderr);
    await ends(round[round.length - 1]);
  }
});

test('a save through the remote file API reloads the open document; over unsaved edits the person chooses', async () => {
  const token = 'c3'.repeat(24);
  const port = await freePort();
  assert.deepEqual(
    await w.invoke('start_remote_server', { port, pin: token, workspace: ws, allowAllFiles: false, bindLan: false }),
    { ok: ['127.0.0.1'] },
  );
  const remoteSave = async (content) => {
    const body = JSON.stringify({ path: join(ws, 'c.md'), content });
    const { stdout } = await run('curl', [
      '-s', '-o', '/dev/null', '-w', '%{http_code}', '-X', 'POST', `http://127.0.0.1:${port}/api/file`,
      '-H', `Authorization: Bearer ${token}`, '-H', 'Content-Type: application/json', '--data-binary', body,
    ]);
    assert.equal(stdout, '200');
  };
  await open('c.md');
  await remoteSave('# C\n\nwritten from the phone\n');
  await waitFor('the reloaded text', async () => (await editorText()) === '# C\n\nwritten from the phone\n');
  await waitFor('the toast', async () => (await w.texts('.toast-notification.visible'))[0] === 'リモートで保存された変更を読み込みました');
  assert.equal(await unsaved(), false);

  // Auto-save is off: over typed text the person chooses what to keep (disk.test.mjs: each choice).
  await w.type('.markdown-textarea', 'typed here');
  await remoteSave('# C\n\nsecond phone edit\n');
  await w.find('.conflict-modal');
  assert.equal(await editorText(), '# C\n\nwritten from the phone\ntyped here');
  assert.equal(await disk('c.md'), '# C\n\nsecond phone edit\n');
  await w.click('.conflict-modal .conflict-choice-label', '自分の変更で上書き保存');
  await untilDisk('c.md', '# C\n\nwritten from the phone\ntyped here');
});

test('closing the window with unsaved edits asks when auto-save is off; kept edits keep it', async () => {
  await open('a.md');
  const before = await disk('a.md');
  await w.type('.markdown-textarea', ' before closing');
  const pid = await w.pid();
  await w.press('ctrl+w');
  assert.equal(await w.alertText(), '「a.md」に未保存の変更があります。保存しますか？');
  await w.dismissAlert();
  assert.equal(await w.alertText(), '「a.md」の未保存の変更を破棄しますか？');
  await w.dismissAlert();
  assert.equal(await editorText(), `${before} before closing`);
  assert.equal(alive(pid), true);

  await w.press('ctrl+q');
  assert.equal(await w.alertText(), '「a.md」に未保存の変更があります。保存しますか？');
  await w.acceptAlert();
  await waitFor('the process to end', () => !alive(pid));
  assert.equal(await disk('a.md'), `${before} before closing`);
});

test('quitting right after typing saves the text first when auto-save is on', async () => {
  const home = await makeHome();
  const file = join(home.root, 'quick.md');
  await writeFile(file, '# Quick\n');
  const window = await startWindow({ home, args: [file] });
  try {
    await waitFor('the document', async () => (await window.texts('.markdown-textarea'))[0] === '# Quick\n');
    const pid = await window.pid();
    await window.type('.markdown-textarea', 'last words');
    await window.press('ctrl+q');
    await waitFor('the process to end', () => !alive(pid));
    assert.equal(await readFile(file, 'utf8'), '# Quick\nlast words');
  } finally {
    await window.close();
  }
});
