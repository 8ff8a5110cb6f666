// The search box as a person uses it: a word found in a document's text opens it in the find bar,
// a typed path completes with Tab and opens; and the work board and path pins kept across a restart.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { Key, makeHome, startWindow, waitFor } from './harness.mjs';

let w;
let home;
let ws;
before(async () => {
  home = await makeHome();
  ws = join(home.root, 'ws');
  await mkdir(join(ws, 'meetings'), { recursive: true });
  const files = {
    'readme.md': '# Workspace\n',
    'plan.md': '# Plan\n\nShip it.\n',
    'meetings/monday.md': '# Monday\n\nAgenda\n\nThe quarterly zephyr review moves to Friday.\n',
    'meetings/tuesday.md': '# Tuesday\n',
  };
  for (const [path, text] of Object.entries(files)) await writeFile(join(ws, path), text);
  w = await startWindow({ home, args: [ws] });
  await w.find('.file-tree .tree-item-name', 'meetings');
});
after(async () => {
  await w?.close();
});

const editorText = async () => (await w.texts('.markdown-textarea'))[0];
const openName = async () => (await w.texts('.breadcrumb-item.current'))[0];

test('a word in a document finds it; the hit opens it with the find bar on the word', async () => {
  // Words in documents are found through the root folder's index, built on request.
  await w.click('.sidebar-search-block button', '再構築');
  await waitFor('the index', async () => /^検索インデックス: \d+件$/.test((await w.texts('.sidebar-search-block'))[0]));
  await w.type('.sidebar-search-input', 'zephyr');
  await w.click('.path-suggestion-row.content-result');
  await waitFor('monday.md open', async () => (await openName()) === 'monday.md');
  await waitFor('the find bar on the word', async () => (await w.texts('.file-find-input'))[0] === 'zephyr');
  await waitFor('the hit counted', async () => (await w.texts('.file-find-count'))[0] === '1/1');
  const text = await editorText();
  const selected = await waitFor('the hit selected', async () => {
    const [from, to] = await w.editorSelection();
    return from !== to && [from, to];
  });
  assert.deepEqual(selected, [text.indexOf('zephyr'), text.indexOf('zephyr') + 'zephyr'.length]);
  assert.equal((await w.texts('.sidebar-search-input'))[0], '');
  await w.click('button[title="検索を閉じる"]');
});

test('a typed path completes with Tab and opens with Enter', async () => {
  // The hits shown for exactly what was typed: the list of an earlier prefix stays up until the
  // new one arrives, and Tab takes the first hit shown.
  const onlyHit = async (name) => {
    const hits = await w.texts('.path-suggestion-row:not(.path-suggestion-current) .path-suggestion-main');
    return hits.length === 1 && hits[0].includes(name);
  };
  await w.type('.sidebar-search-input', `${ws}/mee`);
  await waitFor('the suggestion', () => onlyHit('meetings'));
  await w.type('.sidebar-search-input', Key.tab);
  await waitFor('the folder completed', async () => (await w.texts('.sidebar-search-input'))[0] === `${ws}/meetings/`);
  await w.type('.sidebar-search-input', 'tu');
  await waitFor('the file suggested', () => onlyHit('tuesday.md'));
  await w.type('.sidebar-search-input', Key.tab);
  await waitFor('the file completed', async () => (await w.texts('.sidebar-search-input'))[0] === `${ws}/meetings/tuesday.md`);
  await w.type('.sidebar-search-input', Key.enter);
  await waitFor('tuesday.md open', async () => (await openName()) === 'tuesday.md' && (await editorText()) === '# Tuesday\n');
  assert.equal((await w.texts('.sidebar-search-input'))[0], '');
});

test('the work board and path pins survive a restart', async () => {
  await w.clickRowButton('.file-tree .tree-item-name', 'plan.md', 'button[title="作業ボードに置く"]');
  await w.clickRowButton('.file-tree .tree-item-name', 'readme.md', 'button[title="フルパスコピー用にピン止め"]');
  const collections = async () => ({
    board: await w.texts('.work-board-browser-section .tree-item-name'),
    pins: await w.texts('.path-pin-row .work-board-name'),
  });
  const expected = JSON.stringify({ board: ['plan.md'], pins: ['readme.md'] });
  await waitFor('the board and pins', async () => JSON.stringify(await collections()) === expected).catch(async (error) => {
    assert.deepEqual(await collections(), JSON.parse(expected), error.message);
  });

  await w.close({ keepHome: true });
  w = await startWindow({ home, args: [ws] });
  await waitFor('the board and pins again', async () => JSON.stringify(await collections()) === expected).catch(async (error) => {
    assert.deepEqual(await collections(), JSON.parse(expected), error.message);
  });
  // The marks in the tree come back too.
  assert.deepEqual(
    await w.exec(`return ['plan.md', 'readme.md'].map((name) => {
      const row = [...document.querySelectorAll('.file-tree .tree-item')].find((r) => r.querySelector('.tree-item-name').textContent === name);
      return [row.querySelector('.tree-mark:not(.pin-mark)') !== null, row.querySelector('.pin-mark') !== null];
    });`),
    [[true, false], [false, true]],
  );
});
