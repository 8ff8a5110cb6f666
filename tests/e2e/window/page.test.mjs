// The window shows the embedded page and answers it through the real channel.
import assert from 'node:assert/strict';
import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join, relative } from 'node:path';
import { after, before, test } from 'node:test';

import { pageDist, startWindow } from './harness.mjs';

let w;
before(async () => {
  w = await startWindow();
});
after(async () => {
  await w?.close();
});

async function filesBelow(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true, recursive: true }))
    if (entry.isFile()) out.push(join(entry.parentPath ?? entry.path, entry.name));
  return out.sort();
}

const expectedType = {
  html: 'text/html; charset=utf-8',
  js: 'text/javascript; charset=utf-8',
  css: 'text/css; charset=utf-8',
  svg: 'image/svg+xml',
  png: 'image/png',
  json: 'application/json',
  woff2: 'font/woff2',
};

test('the window opens the embedded page in the app scheme', async () => {
  assert.equal(await w.url(), 'velmora://app/index.html');
  assert.equal(await w.exec('return document.title'), 'Velmora');
  assert.equal(await w.exec("return typeof window.webkit.messageHandlers.velmora.postMessage"), 'function');
});

test('every embedded file is served byte for byte with its content type; a missing one is 404', async () => {
  const files = await filesBelow(pageDist);
  assert.ok(files.length >= 3);
  for (const file of files) {
    const path = '/' + relative(pageDist, file).split('\\').join('/');
    const served = await w.execAsync(
      `const r = await fetch(args[0]);
       const bytes = new Uint8Array(await r.arrayBuffer());
       let s = ''; for (const b of bytes) s += String.fromCharCode(b);
       return { status: r.status, type: r.headers.get('content-type'), body: btoa(s),
                csp: r.headers.get('content-security-policy') };`,
      `velmora://app${path}`,
    );
    assert.equal(served.status, 200, path);
    assert.equal(served.body, (await readFile(file)).toString('base64'), path);
    const ext = path.split('.').pop();
    if (expectedType[ext]) assert.equal(served.type, expectedType[ext], path);
    assert.match(served.csp, /script-src 'self'/, path);
  }
  for (const missing of ['/no-such-file.js', '/assets/', '/assets/../index.html.bak'])
    assert.equal(await w.execAsync('return (await fetch(args[0])).status', `velmora://app${missing}`), 404, missing);
});

test('a command goes through the real channel and comes back', async () => {
  const dir = join(w.home, 'fixture');
  await mkdir(join(dir, 'notes'), { recursive: true });
  await writeFile(join(dir, 'a.md'), '# A\n');
  const envelope = await w.invoke('get_directory_entries', { dirPath: dir });
  assert.deepEqual(Object.keys(envelope), ['ok']);
  assert.equal(envelope.ok.current_path, dir);
  assert.deepEqual(envelope.ok.entries.map((e) => [e.name, e.is_dir]), [['notes', true], ['a.md', false]]);
  // A job's answer also returns through the main thread.
  const flat = await w.invoke('get_flat_files', { dirPath: dir });
  assert.deepEqual(flat.ok.map((e) => e.name), ['a.md']);
});

test('an unknown command and a bad argument reject with their texts', async () => {
  assert.deepEqual(await w.invoke('no_such_command', {}), { err: 'command no_such_command not found' });
  assert.deepEqual(await w.invoke('get_directory_entries', { dirPath: 7 }), {
    err: 'invalid args `dirPath` for command `get_directory_entries`: invalid type: integer `7`, expected a string',
  });
  assert.deepEqual(await w.invoke('get_directory_entries', {}), {
    err: 'invalid args `dirPath` for command `get_directory_entries`: command get_directory_entries missing required key dirPath',
  });
  assert.deepEqual(await w.invoke('plugin:shell|execute', {}), { err: 'command plugin:shell|execute not found' });
});
