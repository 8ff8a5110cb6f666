// The application menu as the live GTK objects show it, and its accelerators pressed on the
// keyboard.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { sleep, startWindow, waitFor } from './harness.mjs';

let w;
before(async () => {
  w = await startWindow();
});
after(async () => {
  await w?.close();
});

const sep = { separator: true };
const item = (id, label, accelerators = [], enabled = true) => ({ id, label, accelerators, enabled });

test('the menu bar holds every label, id, accelerator and separator; the About panel its fields', async () => {
  const ui = await w.dumpUi();
  assert.deepEqual(ui.menus.map(({ box, ...menu }) => menu), [
    {
      title: 'Velmora',
      items: [
        item('about', 'Velmoraについて'), sep,
        item('services', 'サービス', [], false), sep,
        item('hide', 'Velmoraを隠す'), item('hide-others', 'ほかを隠す', [], false), item('show-all', 'すべてを表示'), sep,
        item('quit', 'Velmoraを終了', ['Ctrl+Q']),
      ],
    },
    {
      title: 'ファイル',
      items: [
        item('open-file', 'ファイルを開く...', ['Ctrl+O']),
        item('open-folder', 'フォルダを開く...', ['Ctrl+Shift+O']), sep,
        item('save-file', '保存', ['Ctrl+S']), sep,
        item('close-window', 'ウインドウを閉じる', ['Ctrl+W']),
      ],
    },
    {
      title: '編集',
      items: [
        item('undo', '取り消す', ['Ctrl+Z']), item('redo', 'やり直す', ['Ctrl+Shift+Z']), sep,
        item('cut', 'カット'), item('copy', 'コピー'), item('paste', 'ペースト'), item('select-all', 'すべてを選択'),
      ],
    },
    { title: '表示', items: [item('fullscreen', 'フルスクリーンにする', ['F11'])] },
    {
      title: 'ウインドウ',
      items: [item('minimize', 'しまう'), item('maximize', '拡大/縮小'), sep, item('bring-all-to-front', 'すべてを手前に移動')],
    },
  ]);
  assert.deepEqual(ui.about, {
    name: 'Velmora',
    version: '0.1.5',
    comments: 'A lightweight Markdown workspace for humans working with AI coding agents.',
    copyright: null,
    website: null,
    authors: null,
  });
  assert.deepEqual(ui.window, { title: '', width: 800, height: 600, decorated: true, resizable: true });
});

test('each accelerator gives exactly one event; predefined items give none', async () => {
  await w.recordEvents();
  await w.press('ctrl+s', 'ctrl+o', 'ctrl+shift+o', 'ctrl+c', 'ctrl+a');
  await waitFor('three events', async () => (await w.events()).length >= 3);
  await sleep(500);  // nothing more may come
  assert.deepEqual(await w.events(), [
    ['menu-save-file', null],
    ['menu-open-file', null],
    ['menu-open-folder', null],
  ]);
});
