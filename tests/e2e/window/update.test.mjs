// The update button in the real window. The native update controller has no framework on Linux,
// so the page takes the updater's path: a release manifest served over HTTPS on 127.0.0.1 with
// an authority made for the test, a package signed with a key pair made for the test, and the
// program copied into a folder of its own so the install and the restart touch only the copy.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import { copyFile, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import https from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { binary, sourceDir, startWindow, waitFor } from './harness.mjs';

const run = promisify(execFile);
const BUTTON = '[title="Sparkleアップデートを確認"]';
const STARTUP_LINE =
  '[Velmora] Sparkle updater not started: Failed to load Sparkle.framework: the Sparkle framework is not available on Linux\n';

// An HTTPS server answering from `routes` (path -> async () => { status, body, headers }).
async function startReleaseServer(dir) {
  await run('sh', [join(sourceDir, 'tests/support/make_test_ca.sh'), dir]);
  const routes = new Map();
  const requests = [];
  const server = https.createServer(
    { key: await readFile(join(dir, 'server.key')), cert: await readFile(join(dir, 'server.pem')) },
    async (req, res) => {
      requests.push(req.url);
      const route = routes.get(req.url);
      const { status = 404, body = '', headers = {} } = route ? await route() : {};
      res.writeHead(status, { 'content-length': Buffer.byteLength(body), ...headers });
      res.end(body);
    },
  );
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const base = `https://127.0.0.1:${server.address().port}`;
  return {
    routes, requests, url: (path) => base + path, caFile: join(dir, 'ca.pem'),
    close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
  };
}

// A key pair made now; `sign(file, version)` gives the signature file's text, made by the
// release tooling with the version in its trusted comment.
async function makeKeys(dir) {
  await run('minisign', ['-G', '-W', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')]);
  return {
    pubkey: (await readFile(join(dir, 'key.pub'))).toString('base64'),
    async sign(file, version) {
      await run('bash', [join(sourceDir, 'scripts/sign_update.sh'), join(dir, 'key.sec'), file, version]);
      return readFile(`${file}.minisig`, 'utf8');
    },
  };
}

function manifest(version, url, signature) {
  const release = { url, signature: Buffer.from(signature).toString('base64') };
  return JSON.stringify({
    version, notes: 'test release', pub_date: '2025-06-01T12:00:00Z',
    platforms: { 'linux-x86_64': release, 'linux-aarch64': release },
  });
}

// A release world: server, keys, and the environment that points the window at them.
async function release() {
  const dir = await mkdtemp(join(tmpdir(), 'velmora-release-'));
  const server = await startReleaseServer(dir);
  const keys = await makeKeys(dir);
  return {
    dir, server, keys,
    env: {
      VELMORA_UPDATE_ENDPOINT: server.url('/releases/latest.json'),
      VELMORA_UPDATE_PUBKEY: keys.pubkey,
      VELMORA_UPDATE_CA_FILE: server.caFile,
    },
    async close() {
      await server.close();
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// From now on the page's calls are listed in window.__calls; with `hold`, a call of that command
// waits until the test runs window.__release().
const RECORD_CALLS = `
  window.__calls = [];
  const handler = window.webkit.messageHandlers.velmora;
  // Held from the window: a wrapper nothing refers to may be collected, and the page would then
  // get a new one without the recording postMessage.
  window.__handler = handler;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    const { cmd } = JSON.parse(message);
    window.__calls.push(cmd);
    if (cmd !== arguments[0]) return post(message);
    return new Promise((done) => (window.__release = () => done(post(message))));
  };`;
const updateCalls = async (w) => (await w.exec('return window.__calls')).filter((cmd) => /update|process/.test(cmd));

const toastScript = "return document.querySelector('.toast-notification.visible')?.textContent ?? null";
const buttonDisabled = (w) => w.exec(`return document.querySelector('${BUTTON}').disabled`);

test('with nothing newer the button says the program is current and is enabled again', async () => {
  const r = await release();
  r.server.routes.set('/releases/latest.json', async () => ({ status: 200, body: manifest('0.1.5', r.server.url('/p.tar'), 'x') }));
  const w = await startWindow({ env: r.env, captureStderr: true });
  try {
    await w.click(BUTTON);
    await waitFor('the toast', async () => (await w.exec(toastScript)) === 'Velmoraは最新です');
    await waitFor('the button enabled', async () => !(await buttonDisabled(w)));
    assert.deepEqual(r.server.requests, ['/releases/latest.json']);
    // The controller's start-up failure is one line, written once.
    assert.equal(w.stderr().split(STARTUP_LINE).length - 1, 1, w.stderr());
  } finally {
    await w.close();
    await r.close();
  }
});

test('a second click while a check runs does nothing', async () => {
  const r = await release();
  let answer;
  const held = new Promise((done) => (answer = done));
  r.server.routes.set('/releases/latest.json', async () => {
    await held;
    return { status: 200, body: manifest('0.1.4', r.server.url('/p.tar'), 'x') };
  });
  const w = await startWindow({ env: r.env });
  try {
    await w.exec(RECORD_CALLS, null);
    await w.click(BUTTON);
    await waitFor('the manifest request', async () => r.server.requests.length === 1);
    assert.equal(await buttonDisabled(w), true);
    assert.equal(await w.exec(`return document.querySelector('${BUTTON} svg').classList.contains('spin')`), true);
    // A pointer click as WebDriver makes it, and a script's click, which a disabled button ignores too.
    await w.click(BUTTON);
    await w.exec(`document.querySelector('${BUTTON}').click()`);
    assert.deepEqual(await updateCalls(w), ['sparkle_check_for_updates', 'plugin:updater|check']);
    answer();
    await waitFor('the toast', async () => (await w.exec(toastScript)) === 'Velmoraは最新です');
    await waitFor('the button enabled', async () => !(await buttonDisabled(w)));
    assert.deepEqual(r.server.requests, ['/releases/latest.json']);
    assert.deepEqual(await updateCalls(w), ['sparkle_check_for_updates', 'plugin:updater|check']);
  } finally {
    await w.close();
    await r.close();
  }
});

test('a newer signed release is downloaded, installed beside the program, and the new program restarts', async () => {
  const r = await release();
  // The program runs from a folder of its own; the release replaces it there.
  const installDir = join(r.dir, 'install');
  await run('mkdir', ['-p', installDir]);
  const program = join(installDir, 'velmora');
  await copyFile(binary, program);
  await copyFile(join(dirname(binary), 'velmora_desktop.so'), join(installDir, 'velmora_desktop.so'));
  await run('chmod', ['755', program]);

  // The new executable records how it was started, then runs the program (without the
  // automation switch, which belonged to the first start's driver).
  const started = join(r.dir, 'restarted-with');
  const packageDir = join(r.dir, 'package');
  await run('mkdir', ['-p', packageDir]);
  await writeFile(join(packageDir, 'velmora'), `#!/bin/sh\nprintf '%s\\n' "$@" > '${started}'\nexec '${binary}'\n`, {
    mode: 0o755,
  });
  await writeFile(join(packageDir, 'velmora_desktop.so'), 'the new module');
  const tar = join(r.dir, 'velmora.tar');
  await run('tar', ['-cf', tar, '-C', packageDir, 'velmora', 'velmora_desktop.so']);
  const signature = await r.keys.sign(tar, '0.2.0');
  const packageBytes = await readFile(tar);
  r.server.routes.set('/releases/latest.json', async () => ({ status: 200, body: manifest('0.2.0', r.server.url('/velmora.tar'), signature) }));
  r.server.routes.set('/velmora.tar', async () => ({ status: 200, body: packageBytes }));

  const w = await startWindow({ env: r.env, binary: program });
  try {
    // Every toast the page shows, in order; the restart call is held until the test lets it go.
    await w.exec(`
      window.__toasts = [];
      const toast = document.querySelector('.toast-notification');
      new MutationObserver(() => {
        if (toast.classList.contains('visible')) window.__toasts.push(toast.textContent);
      }).observe(toast, { attributes: true, childList: true, characterData: true, subtree: true });`);
    await w.exec(RECORD_CALLS, 'plugin:process|restart');
    await w.click(BUTTON);
    await waitFor('the restart call', async () => w.exec('return typeof window.__release === "function"'), { timeout: 60000 });
    const toasts = [...new Set(await w.exec('return window.__toasts'))];
    assert.deepEqual(toasts, ['Velmora 0.2.0 をダウンロードしています', 'アップデートを適用しました。再起動します']);
    assert.deepEqual(await updateCalls(w), [
      'sparkle_check_for_updates', 'plugin:updater|check', 'plugin:updater|download_and_install', 'plugin:process|restart',
    ]);
    assert.equal(await readFile(join(installDir, 'velmora_desktop.so'), 'utf8'), 'the new module');

    // Released after the script has answered: the restart may end this process before a
    // result could be read.
    await w.exec('setTimeout(() => window.__release(), 0)');
    await waitFor('the new program to start', async () => {
      try {
        return (await readFile(started, 'utf8')) !== '';
      } catch {
        return false;
      }
    });
    assert.equal(await readFile(started, 'utf8'), '--automation\n');
    // The restarted program owns the application again and shows its window.
    const pid = await w.pid();
    await waitFor('the restarted window', async () => (await w.windows()).length > 0, { timeout: 30000 });
    process.kill(pid, 'SIGTERM');
  } finally {
    await w.close();
    await r.close();
  }
});
