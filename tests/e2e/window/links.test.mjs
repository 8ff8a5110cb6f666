// The view never leaves the app's own page: links the user follows to the web, mail or
// telephone go to the system's default program; scripts and other schemes go nowhere.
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
