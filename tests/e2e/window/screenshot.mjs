// Takes the picture of the window for the README: the sample workspace opened as the start-up
// argument, then the window as GTK draws it (menu bar included).
//
//   node tests/e2e/window/screenshot.mjs [docs/window.png]
import { copyFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';

import { sleep, sourceDir, startWindow } from './harness.mjs';

const out = resolve(process.argv[2] ?? join(sourceDir, 'docs/window.png'));
const w = await startWindow({ args: [join(sourceDir, 'samples/workspace')] });
try {
  await sleep(2500);  // the page lists the workspace and settles
  await w.dumpUi();
  await copyFile(join(w.dumpDir, 'window.png'), out);
  console.log(`wrote ${out}`);
} finally {
  await w.close();
}
