// Documents handed to the running window by a second launch, as the desktop does with a
// .desktop file's %U.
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

test('a second launch hands its files to the first window, in order', async () => {
  const dir = join(w.home, 'docs');
  await mkdir(dir, { recursive: true });
  await writeFile(join(dir, 'b.md'), '# B\n');
  await writeFile(join(dir, 'メモ a.md'), '# A\n');
  await w.recordEvents();

  const second = await w.launchAgain([join(dir, 'b.md'), `file://${encodeURI(join(dir, 'メモ a.md'))}`]);
  assert.equal(second.code, 0, second.stderr);
  await waitFor('two events', async () => (await w.events()).length >= 2);

  // URLs that name no local file, or that would turn an escaped "/" or NUL into another path,
  // give no event.
  const third = await w.launchAgain([
    'file://server/share/x.md',
    `file://${dir}/..%2F..%2Fb.md`,
    `file://${dir}/b.md%00.txt`,
    `file://localhost${dir}/b.md`,
  ]);
  assert.equal(third.code, 0, third.stderr);
  await waitFor('the third event', async () => (await w.events()).length >= 3);
  await sleep(300);
  assert.deepEqual(await w.events(), [
    ['open-file-event', join(dir, 'b.md')],
    ['open-file-event', join(dir, 'メモ a.md')],
    ['open-file-event', join(dir, 'b.md')],
  ]);
});
