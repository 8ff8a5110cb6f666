// What survives a restart: the page's local storage in the data folder, and the two secrets in
// a real Secret Service (gnome-keyring on the test's own session bus), never in local storage.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { makeHome, startWindow, waitFor } from './harness.mjs';

const secrets = { geminiApiKey: 'AIza-test-\u00e9-"key"', remotePin: 'x'.repeat(32) };

test('settings and secrets survive a restart; secrets stay out of local storage', async () => {
  const home = await makeHome();
  let w = await startWindow({ home });
  try {
    await w.exec("localStorage.setItem('theme', 'dark'); localStorage.setItem('remotePort', '9001');");
    for (const [name, value] of Object.entries(secrets))
      assert.deepEqual(await w.invoke('write_secret', { name, value }), { ok: null });
    for (const [name, value] of Object.entries(secrets))
      assert.deepEqual(await w.invoke('read_secret', { name }), { ok: value });
    assert.deepEqual(await w.invoke('read_secret', { name: 'token' }), { err: 'secret name not allowed: "token"' });
  } finally {
    await w.close({ keepHome: true });
  }

  w = await startWindow({ home });
  try {
    assert.equal(await w.exec("return localStorage.getItem('theme')"), 'dark');
    assert.equal(await w.exec("return localStorage.getItem('remotePort')"), '9001');
    for (const [name, value] of Object.entries(secrets))
      assert.deepEqual(await w.invoke('read_secret', { name }), { ok: value });
    const stored = await w.exec(
      'return Object.keys(localStorage).map((k) => k + "=" + localStorage.getItem(k)).join("\\n")');
    for (const value of Object.values(secrets)) assert.ok(!stored.includes(value), stored);
  } finally {
    await w.close();
  }
});

test('without a Secret Service the secret commands say so', async () => {
  const w = await startWindow({ secretService: false });
  try {
    for (const call of [['read_secret', { name: 'geminiApiKey' }], ['write_secret', { name: 'remotePin', value: 'v' }]]) {
      const envelope = await w.invoke(...call);
      assert.match(envelope.err, /^the credential store is not available: no Secret Service answered \(/, call[0]);
      assert.ok(!envelope.err.includes('"v"'));
    }
    assert.equal(await w.exec("return localStorage.getItem('remotePin')"), null);
  } finally {
    await w.close();
  }
});

test('a first start where no keyring exists asks for nothing; remote access turned on stores its token', async () => {
  const w = await startWindow({ secretService: 'empty' });
  try {
    // The page reads both secrets at start (nothing is there) and writes none.
    await waitFor('the secrets read', async () => (await w.secretServiceCalls()).filter((c) => c === 'SearchItems').length >= 2);
    assert.deepEqual(await w.invoke('read_secret', { name: 'remotePin' }), { ok: null });
    const nothingWritten = async () => {
      assert.deepEqual((await w.secretServiceCalls()).filter((c) => c !== 'OpenSession' && c !== 'SearchItems'), []);
      assert.equal(await w.keyringPromptShown(), false);
    };
    await nothingWritten();
    // The token the page made is shown only with remote access on; opening the settings writes nothing either.
    await w.click('[title="翻訳読み支援設定"]');
    await w.find('.settings-modal');
    await nothingWritten();

    // Turning remote access on uses the token: now the keyring is made, with the password the person chooses.
    await w.exec(`[...document.querySelectorAll('label.settings-check')]
      .find((l) => l.textContent === 'リモート接続サーバーを有効にする').querySelector('input').click()`);
    await w.answerKeyringPrompt('chosen-password');
    const token = (await w.texts('.remote-token'))[0];
    assert.match(token, /^[0-9a-f]{48}$/);
    await waitFor('the token stored', async () => (await w.invoke('read_secret', { name: 'remotePin' })).ok === token);
    assert.deepEqual((await w.secretServiceCalls()).filter((c) => c === 'CreateCollection'), ['CreateCollection']);
  } finally {
    await w.close();
  }
});
