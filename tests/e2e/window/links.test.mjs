// The view never leaves the app's own page: links the user follows to the web, mail or
// telephone go to the system's default program; scripts and other schemes go nowhere; and once
// the page has loaded nothing inside the app scheme replaces it.
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { makeHome, sleep, startWindow, waitFor } from './harness.mjs';

let w;
before(async () => {
  const home = await makeHome();
  const ws = join(home.root, 'ws');
  await mkdir(ws, { recursive: true });
  // A formula whose elements carry links, as MathML lets any of them.
  await writeFile(
    join(ws, 'formula.md'),
    '# F\n\n<math href="other.md"><mrow href="velmora://app/index.html"><mi>x</mi><mo>+</mo><mi>y</mi></mrow></math>\n\n[web](https://example.com/f)\n',
  );
  w = await startWindow({ home, args: [ws] });
});
after(async () => {
  await w?.close();
});

async function click(href, target) {
  await w.exec(
    `const a = document.createElement('a');
     a.id = 'probe'; a.href = arguments[0]; a.textContent = 'link';
     if (arguments[1]) a.target = arguments[1];
     document.getElementById('probe')?.remove();
     document.body.prepend(a);`,
    href,
    target ?? null,
  );
  const found = await w.request('POST', '/element', { using: 'css selector', value: '#probe' });
  await w.request('POST', `/element/${Object.values(found)[0]}/click`, {});
}

test('a clicked web, mail or telephone link goes to the opener and the view stays', async () => {
  await click('https://example.com/docs?q=1');
  await click('mailto:someone@example.com', '_blank');
  await click('tel:+81312345678');
  await waitFor('three openings', async () => (await w.opened()).length >= 3);
  assert.deepEqual(await w.opened(), ['https://example.com/docs?q=1', 'mailto:someone@example.com', 'tel:+81312345678']);
  assert.equal(await w.url(), 'velmora://app/index.html');
});

test('navigations a script starts, and other schemes, are refused without opening anything', async () => {
  const before = (await w.opened()).length;
  await w.exec("location.href = 'https://example.com/scripted';");
  await click('file:///etc/passwd');
  await click('velmora://other/index.html');
  await w.exec("window.open('https://example.com/popup');");
  await sleep(500);
  assert.equal(await w.url(), 'velmora://app/index.html');
  assert.equal((await w.opened()).length, before);
  // The page is still the live app page: the channel answers.
  assert.deepEqual(await w.invoke('get_parent_path', { filePath: '/a/b' }), { ok: '/a' });
});

test('the opener plug-in opens only web, mail and telephone addresses', async () => {
  const before = (await w.opened()).length;
  assert.deepEqual(await w.invoke('plugin:opener|open_url', { url: 'https://example.com/from-page' }), { ok: null });
  assert.deepEqual(await w.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
    err: 'Not allowed to open url file:///etc/passwd',
  });
  await waitFor('the opening', async () => (await w.opened()).length > before);
  assert.deepEqual((await w.opened()).slice(before), ['https://example.com/from-page']);
});

test("nothing inside the app scheme replaces the page: a formula's link, a relative link, a reload", async () => {
  await w.click('.file-tree .tree-item-name', 'formula.md');
  await w.until('the formula in the preview', "return document.querySelector('.preview-wrapper math mi') !== null");
  await w.exec('window.__same_page = true;');
  // Only the link element keeps its link.
  assert.deepEqual(
    await w.exec("return [...document.querySelectorAll('.preview-wrapper [href]')].map((e) => e.localName)"),
    ['a'],
  );
  const before = (await w.opened()).length;
  // A person's click on the formula.
  await w.click('.preview-wrapper mi', 'x');
  // A relative link outside the preview, which no guard of the page holds back, and a reload.
  await click('other.md');
  await w.exec('location.reload();').catch(() => {});
  await sleep(500);
  assert.equal(await w.url(), 'velmora://app/index.html');
  assert.equal(await w.exec('return window.__same_page === true'), true);
  assert.deepEqual(await w.texts('.breadcrumb-item.current'), ['formula.md']);
  assert.equal((await w.opened()).length, before);
});
