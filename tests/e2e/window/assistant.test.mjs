// The assistant panel against a stand-in coding agent: a context pack of the root folder goes to
// the agent, its patch proposal is reviewed, and only an approved one reaches the disk.
import assert from 'node:assert/strict';
import { copyFile, chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { freePort, here, makeHome, sourceDir, startWindow, waitFor } from './harness.mjs';

const TOKEN = 'a1'.repeat(24);
let w;
let workspace;
let agentDir;

// The agent's next answer: a reply to thread/read whose text holds this proposal.
async function agentAnswers(proposal) {
  const text = 'Here is the change.\n\n```json\n' + JSON.stringify(proposal, null, 2) + '\n```\n';
  const reply = { id: 'velmora-thread-read', result: { thread: { turns: [{ items: [{ text }] }] } } };
  await writeFile(join(agentDir, 'thread-read.json'), JSON.stringify(reply) + '\n');
}

const toast = () => w.exec("return document.querySelector('.toast-notification.visible')?.textContent ?? null");
const output = async () => (await w.texts('.assistant-output'))[0];
const waitForToast = (text) => waitFor(`the toast ${text}`, async () => (await toast()) === text);

async function audit() {
  const response = await fetch(`http://127.0.0.1:${w.remotePort}/api/v1/audit`, {
    headers: { authorization: `Bearer ${TOKEN}` },
  });
  assert.equal(response.status, 200);
  return (await response.json()).map(({ actor, action, path, granted }) => ({ actor, action, path, granted }));
}

/** Builds a context pack for the question, runs the agent on it and files its proposal. */
async function proposeThroughTheAgent(question, proposal) {
  await agentAnswers(proposal);
  await w.fill('.assistant-query-input', question);
  await w.fill('.assistant-output', '');
  await w.click('.assistant-actions button', 'Context Pack');
  await waitFor('the task context', async () => (await output()).startsWith('# Codex Task Context'));
  await w.click('.assistant-actions button', 'Codex');
  await waitFor('the agent\'s answer', async () => (await output()).includes('# Codex Result'));
  await w.click('.assistant-actions button', 'Patch');
  await waitForToast('Patch提案を承認待ちにしました');
  return w.texts('.assistant-patch-preview .assistant-patch-title, .assistant-patch-preview pre');
}

before(async () => {
  const home = await makeHome();
  const root = home.root;
  agentDir = join(root, 'agent');
  const bin = join(root, 'bin');
  workspace = join(root, 'work');
  await mkdir(agentDir, { recursive: true });
  await mkdir(bin, { recursive: true });
  await mkdir(workspace, { recursive: true });
  await copyFile(join(sourceDir, 'tests/codex_app_server/fake_codex.sh'), join(bin, 'codex'));
  await chmod(join(bin, 'codex'), 0o755);
  await writeFile(join(workspace, 'notes.md'), '# Notes\n\nThe launch checklist lives here.\n');
  await writeFile(join(workspace, 'other.md'), '# Other\n\nUnrelated text.\n');

  w = await startWindow({
    home,
    args: [workspace],
    env: {
      PATH: `${bin}:${join(here, 'bin')}:${process.env.PATH}`,
      FAKE_CODEX_DIR: agentDir,
      FAKE_CODEX_MODE: 'answer-file',
    },
  });
  // The audit log is read through the remote server's admin route.
  w.remotePort = await freePort();
  const started = await w.invoke('start_remote_server', {
    port: w.remotePort, pin: TOKEN, workspace, allowAllFiles: false, bindLan: false,
  });
  assert.deepEqual(started, { ok: ['127.0.0.1'] });

  await waitFor('the root folder', async () => (await w.texts('.tree-item-name')).includes('notes.md'));
  await w.click('.tree-item-name', 'notes.md');
  await waitFor('the document', async () => (await w.texts('.markdown-textarea'))[0]?.includes('launch checklist'));
  await w.toolbarButton('AssistantでCodex用コンテキストを作る');
});

after(async () => {
  await w?.close();
});

test('an approved proposal of the agent changes the open document on disk and is audited', async () => {
  const notes = join(workspace, 'notes.md');
  const shown = await proposeThroughTheAgent('launch checklist', {
    operation: 'update',
    path: 'notes.md',
    content: '# Notes\n\nThe launch checklist lives here.\n\n- [ ] sign off\n',
    reason: 'add the sign-off item',
  });
  // The agent was handed the task context with the matching passage.
  const received = await readFile(join(agentDir, 'received'), 'utf8');
  assert.match(received, /# Codex Task Context/);
  assert.match(received, /launch checklist/);
  assert.deepEqual(shown, [
    'Update notes.md',
    '# Notes\n\nThe launch checklist lives here.\n',
    '# Notes\n\nThe launch checklist lives here.\n\n- [ ] sign off\n',
  ]);
  assert.equal(await readFile(notes, 'utf8'), '# Notes\n\nThe launch checklist lives here.\n', 'nothing written before approval');

  await w.click('.assistant-patch-preview button', '適用');
  await waitForToast('Patchを適用しました');
  assert.equal(await readFile(notes, 'utf8'), '# Notes\n\nThe launch checklist lives here.\n\n- [ ] sign off\n');
  await waitFor('the editor to show the new text', async () => (await w.texts('.markdown-textarea'))[0].includes('sign off'));
  assert.deepEqual(await w.texts('.assistant-patch-preview'), []);
  const events = await audit();
  assert.deepEqual(events.slice(0, 2), [
    { actor: 'human', action: 'patch.apply', path: notes, granted: true },
    { actor: 'agent', action: 'patch.propose', path: notes, granted: true },
  ]);
});

test('a rejected proposal leaves the disk as it was and is audited', async () => {
  const draft = join(workspace, 'draft.md');
  const shown = await proposeThroughTheAgent('other', { operation: 'create', path: 'draft.md', content: '# Draft\n' });
  assert.deepEqual(shown, ['Create draft.md', '(new file)', '# Draft\n']);
  await w.click('.assistant-patch-preview button', '却下');
  await waitForToast('Patchを却下しました');
  assert.equal(existsSync(draft), false);
  assert.deepEqual((await audit())[0], { actor: 'human', action: 'patch.reject', path: draft, granted: false });
});

test('a proposal whose content holds a code fence is found; once applied its file is in the tree, and it is not filed again', async () => {
  const guide = join(workspace, 'guide.md');
  const content = '# Guide\n\n```python\nprint("launch")\n```\n\nDone.\n';
  const shown = await proposeThroughTheAgent('launch', { operation: 'create', path: 'guide.md', content });
  assert.deepEqual(shown, ['Create guide.md', '(new file)', content]);
  // Filed once: the same proposal, still in the output, leaves the button off.
  const patchOff = () => w.exec(`return [...document.querySelectorAll('.assistant-actions button')].find((b) => b.textContent === 'Patch').disabled`);
  assert.equal(await patchOff(), true);

  await w.click('.assistant-patch-preview button', '適用');
  await waitForToast('Patchを適用しました');
  assert.equal(await readFile(guide, 'utf8'), content);
  await waitFor('the new file in the tree', async () => (await w.texts('.file-tree .tree-item-name')).includes('guide.md'));
  assert.equal(await patchOff(), true);
});
