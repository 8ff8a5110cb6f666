// The native dialogs answer when the user closes them, and the window keeps answering while
// they are open.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { sleep, startWindow, waitFor } from './harness.mjs';

let w;
before(async () => {
  w = await startWindow();
});
after(async () => {
  await w?.close();
});

// Starts a dialog command without waiting; its envelope lands in window.__dialog.
async function openDialog(cmd) {
  const mainWindows = (await w.windows()).length;
  await w.exec(`window.__dialog = undefined;
    window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd: arguments[0], args: {} }))
      .then((text) => { window.__dialog = JSON.parse(text); });`, cmd);
  await waitFor('the dialog', async () => (await w.windows()).length > mainWindows);
  await sleep(1000);  // the chooser loads its first view before it takes keys
}

// Types a path into the chooser's location field (pasted whole, so completion cannot change
// it) and accepts.
async function choose(path) {
  await w.setClipboard(path);
  await w.press('ctrl+l', 'ctrl+a', 'ctrl+v');
  await sleep(300);
  await w.press('Return');
}

const answer = () => waitFor('the answer', () => w.exec('return window.__dialog ?? null'));

test('the file dialog answers the chosen path; the window answers meanwhile', async () => {
  const dir = join(w.home, 'dialog');
  await mkdir(dir, { recursive: true });
  await writeFile(join(dir, 'Notes.MD'), '# N\n');
  await openDialog('select_file_dialog');
  // No nested loop: other calls still come back while the dialog is open.
  assert.deepEqual(await w.invoke('get_parent_path', { filePath: '/a/b' }), { ok: '/a' });
  assert.equal(await w.exec('return window.__dialog ?? null'), null);
  await choose(join(dir, 'Notes.MD'));
  assert.deepEqual(await answer(), { ok: join(dir, 'Notes.MD') });
});

test('a cancelled dialog answers null', async () => {
  for (const cmd of ['select_file_dialog', 'select_folder_dialog']) {
    await openDialog(cmd);
    await w.press('Escape');
    assert.deepEqual(await answer(), { ok: null }, cmd);
  }
});
