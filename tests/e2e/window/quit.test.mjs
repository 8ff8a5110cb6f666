// Quitting ends the process, and a remote server it started goes with it.
import assert from 'node:assert/strict';
import net from 'node:net';
import { test } from 'node:test';

import { alive, startWindow, waitFor } from './harness.mjs';

function accepts(port) {
  return new Promise((done) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.once('error', () => done(false));
  });
}

test('the quit accelerator stops the remote server and ends the process', async () => {
  const w = await startWindow();
  try {
    const server = net.createServer().listen(0, '127.0.0.1');
    await new Promise((done) => server.once('listening', done));
    const port = server.address().port;
    await new Promise((done) => server.close(done));

    const started = await w.invoke('start_remote_server', {
      port, pin: 'p'.repeat(24), workspace: w.home, allowAllFiles: false, bindLan: false,
    });
    assert.deepEqual(started, { ok: ['127.0.0.1'] });
    assert.ok(await accepts(port));

    const pid = await w.pid();
    await w.press('ctrl+q');
    await waitFor('the process to end', () => !alive(pid), { timeout: 10000 });
    assert.equal(await accepts(port), false);
  } finally {
    await w.close();
  }
});
