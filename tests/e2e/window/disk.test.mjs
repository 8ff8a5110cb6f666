// Another program and the person's text, in the real window run as an ordinary user: a change on
// disk reloads an unedited document and is never written over unseen; over unsaved edits each
// choice does what it says on disk; a remote save asks the same; a read-only file is refused; a
// deleted file is reported, kept, and made again only by the person's save.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmod, mkdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { Key, freePort, giveToUser, makeHome, sleep, startWindow, waitFor } from './harness.mjs';

const run = promisify(execFile);

let w;
let ws;
before(async () => {
  const home = await makeHome();
  ws = join(home.root, 'ws');
  await mkdir(ws, { recursive: true });
  const files = { 'a.md': '# A\n', 'b.md': '# B\n', 'c.md': '# C\n', 'locked.md': '# Locked\n', 'gone.md': '# Gone\n' };
  for (const [name, text] of Object.entries(files)) await writeFile(join(ws, name), text);
  w = await startWindow({ home, args: [ws], asUser: true });
  await giveToUser(ws);
  // The person's own file, made read-only: the folder would still let a rename replace it.
  await chmod(join(ws, 'locked.md'), 0o444);
  await w.find('.file-tree .tree-item-name', 'a.md');
});
after(async () => {
  await w?.close();
});

const disk = (name) => readFile(join(ws, name), 'utf8');
// Another program writes the file (as the file's owner would, in place).
const outside = (name, text) => writeFile(join(ws, name), text);
const editorText = () => w.editorText();
const shownName = async () => (await w.texts('.breadcrumb-item.current'))[0];
const toasts = () => w.texts('.toast-notification.visible');
const markers = () => w.texts('.disk-indicator');
const unsaved = async () => (await w.texts('.unsaved-indicator')).length > 0;
const dialogShown = async () => (await w.texts('.conflict-modal')).length > 0;

// Keys typed at the end of the text, as a person types them.
async function typeAtEnd(text) {
  await w.type('.markdown-textarea', Key.control + Key.end);
  await w.type('.markdown-textarea', text);
}

const open = (name) => w.openFromTree(join(ws, name));

async function untilDisk(name, expected) {
  await waitFor(`${name} on disk`, async () => (await disk(name).catch(() => null)) === expected).catch(async () => {
    assert.equal(await disk(name), expected);
  });
}

// Edits the open document, then another program changes its file before the auto-save's 1.5 s.
async function editUnderAChange(name, typed, theirs) {
  await typeAtEnd(typed);
  await outside(name, theirs);
  await waitFor('the question', dialogShown);
}

// The choice whose label (without its note) is `label`.
const choose = (label) => w.click('.conflict-modal .conflict-choice-label', label);

test('an unedited document changed on disk is read again, with a toast', async () => {
  await open('a.md');
  await outside('a.md', '# A\nfrom an agent\n');
  await waitFor('the new text', async () => (await editorText()) === '# A\nfrom an agent\n');
  await waitFor('the toast', async () => (await toasts())[0] === '外部で変更された内容を読み込みました');
  assert.equal(await unsaved(), false);
  // The next save goes over what was read, not over it unseen.
  await typeAtEnd('typed');
  await untilDisk('a.md', '# A\nfrom an agent\ntyped');
});

test('a change on disk under unsaved edits is never written over; each choice does what it says', async () => {
  // The file's text: the edits are given up, nothing of them reaches the disk.
  await editUnderAChange('a.md', ' mine', '# A\ntheirs one\n');
  await choose('外部の変更を読み込む');
  await waitFor('their text', async () => (await editorText()) === '# A\ntheirs one\n');
  await sleep(2500); // longer than the auto-save's wait
  assert.equal(await disk('a.md'), '# A\ntheirs one\n');
  assert.equal(await unsaved(), false);

  // The person's text over exactly the change they saw.
  await editUnderAChange('a.md', ' mine', '# A\ntheirs two\n');
  assert.equal(await disk('a.md'), '# A\ntheirs two\n');
  await choose('自分の変更で上書き保存');
  await untilDisk('a.md', '# A\ntheirs one\n mine');
  await waitFor('the saved mark', async () => !(await unsaved()));

  // The person's text into a copy beside it; the file keeps theirs and the copy is what is open.
  await editUnderAChange('a.md', ' again', '# A\ntheirs three\n');
  await choose('自分の変更を別名で保存');
  await untilDisk('a (コピー).md', '# A\ntheirs one\n mine again');
  await waitFor('the copy open', async () => (await shownName()) === 'a (コピー).md');
  assert.equal(await disk('a.md'), '# A\ntheirs three\n');
  await w.find('.file-tree .tree-item-name', 'a (コピー).md');
  // Further edits go to the copy.
  await typeAtEnd('!');
  await untilDisk('a (コピー).md', '# A\ntheirs one\n mine again!');
  assert.equal(await disk('a.md'), '# A\ntheirs three\n');
});

test('a remote save over unsaved edits asks too; deciding later writes nothing until the person chooses', async () => {
  const token = 'd4'.repeat(24);
  const port = await freePort();
  assert.deepEqual(
    await w.invoke('start_remote_server', { port, pin: token, workspace: ws, allowAllFiles: false, bindLan: false }),
    { ok: ['127.0.0.1'] },
  );
  await open('b.md');
  await typeAtEnd('typed here');
  const body = JSON.stringify({ path: join(ws, 'b.md'), content: '# B\nfrom the phone\n' });
  const { stdout } = await run('curl', [
    '-s', '-o', '/dev/null', '-w', '%{http_code}', '-X', 'POST', `http://127.0.0.1:${port}/api/file`,
    '-H', `Authorization: Bearer ${token}`, '-H', 'Content-Type: application/json', '--data-binary', body,
  ]);
  assert.equal(stdout, '200');
  await waitFor('the question', dialogShown);
  await w.click('.conflict-modal button', 'あとで決める');
  assert.deepEqual(await markers(), ['外部で変更あり']);
  await sleep(2500);
  assert.equal(await disk('b.md'), '# B\nfrom the phone\n');
  assert.equal(await editorText(), '# B\ntyped here');

  await w.press('ctrl+s');
  await waitFor('the question again', dialogShown);
  await choose('自分の変更で上書き保存');
  await untilDisk('b.md', '# B\ntyped here');
  await waitFor('the mark gone', async () => (await markers()).length === 0);
});

test('a read-only file is shown so, and never saved: the failed write says why', async () => {
  await open('locked.md');
  // The editor's text is in before the page draws the toolbar again.
  await waitFor('the read-only mark', async () => (await markers())[0] === '読み取り専用');
  await typeAtEnd('typed');
  // Auto-save tells once why it cannot save.
  await waitFor('the toast', async () => (await toasts())[0] === '自動保存に失敗しました: Permission denied (os error 13)');
  await w.press('ctrl+s');
  assert.equal(await w.alertText(), '保存に失敗しました: Permission denied (os error 13)');
  await w.acceptAlert();
  assert.equal(await disk('locked.md'), '# Locked\n');
  assert.equal((await stat(join(ws, 'locked.md'))).mode & 0o777, 0o444);
  assert.equal(await unsaved(), true);

  // Leaving it: the save fails again and the person gives the edits up.
  await w.click('.file-tree .tree-item-name', 'c.md');
  assert.equal(await w.alertText(), '保存に失敗しました: Permission denied (os error 13)');
  await w.acceptAlert();
  assert.equal(await w.alertText(), '「locked.md」の未保存の変更を破棄しますか？');
  await w.acceptAlert();
  await waitFor('c.md open', async () => (await shownName()) === 'c.md');
  assert.equal(await disk('locked.md'), '# Locked\n');
});

test("a file deleted while open is reported and kept; only the person's save makes it again", async () => {
  await open('gone.md');
  await rm(join(ws, 'gone.md'));
  await waitFor('the report', async () =>
    (await toasts())[0] === '「gone.md」はディスク上から削除されました。内容はエディタに残っています');
  assert.deepEqual(await markers(), ['削除済み']);
  await typeAtEnd('kept');
  await sleep(2500);
  assert.equal(existsSync(join(ws, 'gone.md')), false);
  assert.equal(await editorText(), '# Gone\nkept');

  await w.press('ctrl+s');
  await untilDisk('gone.md', '# Gone\nkept');
  await waitFor('the marker gone', async () => (await markers()).length === 0);
});
