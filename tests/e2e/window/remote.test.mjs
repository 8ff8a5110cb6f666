// Remote access from the settings dialog: the server runs with the shown token, a new token or
// binding takes effect at once, the pairing QR code carries what the dialog shows, and a port
// that is taken leaves the switch off.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import net from 'node:net';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { freePort, Key, makeHome, startWindow, waitFor } from './harness.mjs';

const run = promisify(execFile);
let w;
let home;
let port;

const SWITCH = 'リモート接続サーバーを有効にする';
const LAN = 'LAN/Tailscaleに公開する';

/** The HTTP status of a status request, with this token or none. */
async function status(token) {
  const args = ['-s', '-o', '/dev/null', '-w', '%{http_code}', `http://127.0.0.1:${port}/api/status`];
  if (token) args.push('-H', `Authorization: Bearer ${token}`);
  const { stdout } = await run('curl', args).catch((error) => ({ stdout: error.stdout ?? '000' }));
  return Number(stdout);
}

const pill = async () => (await w.texts('.remote-status-pill'))[0];
const token = async () => (await w.texts('.remote-token'))[0];
const switchedOn = (label) =>
  w.exec(
    `return [...document.querySelectorAll('label.settings-check')].find((l) => l.textContent === arguments[0]).querySelector('input').checked`,
    label,
  );
const toggle = (label) =>
  w.exec(
    `[...document.querySelectorAll('label.settings-check')].find((l) => l.textContent === arguments[0]).querySelector('input').click()`,
    label,
  );
const addresses = () => w.texts('.remote-address');
const toast = () => w.exec("return document.querySelector('.toast-notification.visible')?.textContent ?? null");

before(async () => {
  home = await makeHome();
  const workspace = join(home.root, 'work');
  await mkdir(workspace, { recursive: true });
  await writeFile(join(workspace, 'a.md'), '# A\n');
  // The stored port, read when the page starts: one no other test uses. The page is never
  // reloaded in place, so it is stored in one window and read by the next.
  port = await freePort();
  w = await startWindow({ home, args: [workspace] });
  await w.exec(`localStorage.setItem('remotePort', arguments[0]);`, String(port));
  await w.close({ keepHome: true });
  w = await startWindow({ home, args: [workspace] });
  await waitFor('the page', async () =>
    (await w.exec("return document.querySelector('.sidebar-footer') !== null").catch(() => false)) === true);
  await w.click('[title="翻訳読み支援設定"]');
});

after(async () => {
  await w?.close();
});

test('the switch starts the server with the shown token; a new token replaces the old one at once', async () => {
  assert.equal(await pill(), '停止中');
  await toggle(SWITCH);
  await waitFor('running', async () => (await pill()) === '起動中');
  assert.deepEqual(await addresses(), [`127.0.0.1:${port}QR`]);
  const first = await token();
  assert.match(first, /^[0-9a-f]{48}$/);
  assert.equal(await status(first), 200);
  assert.equal(await status(null), 401);
  assert.equal(await status('0'.repeat(48)), 401);

  await w.click('.settings-remote-box button', '再生成');
  const second = await waitFor('a new token', async () => {
    const shown = await token();
    return shown !== first ? shown : null;
  });
  await waitFor('the new token to be served', async () => (await status(second)) === 200);
  assert.equal(await status(first), 401);
});

test('with LAN access the QR code decodes to the pairing URI of the shown address, port and token', async () => {
  await toggle(LAN);
  const rows = await waitFor('the LAN addresses', async () => {
    const image = await w.exec("return document.querySelector('img[alt=\"Pairing QR Code\"]')?.src ?? null");
    return (await pill()) === '起動中' && image ? await addresses() : null;
  });
  const paired = rows.find((row) => row.endsWith('QR'));
  assert.ok(paired, JSON.stringify(rows));
  const address = paired.replace(/(Tailscale)?QR$/, '').replace(`:${port}`, '');
  const shownToken = await token();
  assert.equal(await status(shownToken), 200);

  const image = await w.exec("return document.querySelector('img[alt=\"Pairing QR Code\"]').src");
  assert.match(image, /^data:image\/png;base64,/);
  const file = join(home.root, 'pairing.png');
  await writeFile(file, Buffer.from(image.slice(image.indexOf(',') + 1), 'base64'));
  const { stdout } = await run('zbarimg', ['--quiet', '--raw', file]);
  assert.equal(stdout.trim(), `velmora://connect?ip=${address}&port=${port}&pin=${shownToken}`);
});

test('the port field moves the server only to a whole port, once it is committed; otherwise it says why', async () => {
  assert.equal(await pill(), '起動中');
  const problem = async () => (await w.texts('.settings-port-problem'))[0] ?? null;
  const field = '.settings-port-input';
  // Each key of "70000" is typed, as a person types it; Enter commits.
  for (const typed of ['70000', '8765.5', '0']) {
    await w.type(field, `${Key.control}a`);
    await w.type(field, typed + Key.enter);
    await waitFor('the reason', async () => (await problem()) === `ポート番号は1〜65535の整数で入力してください。ポート${port}のままです`);
    assert.deepEqual(await w.texts(field), [String(port)]);
    assert.equal(await w.exec("return localStorage.getItem('remotePort')"), String(port));
    assert.equal(await status(await token()), 200, 'the server stays where it was');
  }

  const moved = await freePort();
  await w.type(field, `${Key.control}a`);
  await w.type(field, String(moved));
  // Typed but not committed: nothing moves yet.
  assert.equal(await status(await token()), 200);
  await w.type(field, Key.enter);
  port = moved;
  await waitFor('the server on the new port', async () => (await status(await token())) === 200);
  assert.equal(await problem(), null);
  const rows = await addresses();
  assert.ok(rows.length > 0 && rows.every((row) => row.includes(`:${moved}`)), JSON.stringify(rows));
});

test('a port that is taken shows the error and leaves the switch off', async () => {
  const holder = net.createServer();
  holder.listen(0);
  await new Promise((done) => holder.once('listening', done));
  const taken = holder.address().port;
  try {
    await w.fill('.settings-port-input', String(taken));
    await w.exec(`document.querySelector('.settings-port-input').blur()`);
    await waitFor('the failure', async () => (await pill()) === 'エラー');
    assert.equal(await toast(), `サーバー起動失敗: Failed to bind to port ${taken}: Address already in use (os error 98)`);
    assert.equal(await switchedOn(SWITCH), false);
    assert.deepEqual(await w.texts('.settings-remote-box'), []);
    // Nothing runs any more: the old port answers no one.
    assert.equal(await status(null), 0);
  } finally {
    holder.close();
  }
});
