// Drives `velmora mcp` with the official MCP TypeScript SDK client: initialise, then list and
// call every tool, prompt and resource, including failing calls after which the session goes on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const binary = process.env.VELMORA_BINARY;
assert.ok(binary, 'VELMORA_BINARY must name the built velmora executable');

function makeFixture() {
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'velmora-mcp-e2e-')));
  const ws = join(root, 'workspace');
  mkdirSync(join(ws, 'notes'), { recursive: true });
  writeFileSync(join(ws, 'README.md'), '# Orchard\n\nThe orchard keeps apple trees.\n');
  writeFileSync(join(ws, 'notes', 'pruning.md'),
    '# Pruning\n\nPrune the apple trees in late winter.\nKeep the cuts clean.\n\n## Tools\n\nA sharp saw.\n');
  writeFileSync(join(ws, 'notes', 'ideas.txt'), 'line one\r\nline two\r\nline three\r\n');
  writeFileSync(join(root, 'outside.md'), '# Outside\n');
  const home = join(root, 'home');
  mkdirSync(home);
  return { root, ws, home };
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

async function rejectsWith(promise, code, message) {
  await assert.rejects(promise, (err) => {
    assert.ok(err instanceof McpError, `expected McpError, got ${err}`);
    assert.equal(err.code, code);
    assert.equal(err.message, `MCP error ${code}: ${message}`);
    return true;
  });
}

test('an SDK client uses every tool, prompt and resource in one session', async () => {
  const { root, ws, home } = makeFixture();
  const transport = new StdioClientTransport({
    command: binary,
    args: ['mcp', '--workspace', ws],
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: home, XDG_DATA_HOME: join(home, 'data') },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'velmora-e2e', version: '1.0.0' });
  try {
    await client.connect(transport);
    assert.deepEqual(client.getServerVersion(), { name: 'velmora', version: '0.1.5' });
    assert.deepEqual(client.getServerCapabilities(), { prompts: {}, resources: {}, tools: {} });
    await client.ping();

    // Tools.
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), [
      'workspace_status', 'list_tree', 'search_docs', 'fetch_doc', 'fetch_chunk',
      'get_recent_docs', 'build_context_pack',
    ]);
    assert.deepEqual(tools[4].inputSchema.required, ['path', 'line_start', 'line_end']);

    const status = JSON.parse(text(await client.callTool({ name: 'workspace_status', arguments: {} })));
    assert.equal(status.workspace, ws);
    assert.equal(status.allow_all_files, false);

    const tree = JSON.parse(text(await client.callTool({ name: 'list_tree', arguments: {} })));
    assert.equal(tree.current_path, ws);
    assert.deepEqual(tree.entries.map((e) => e.name), ['notes', 'README.md']);

    const hits = JSON.parse(text(await client.callTool({
      name: 'search_docs', arguments: { query: 'apple', limit: 5 } })));
    assert.ok(hits.length >= 2, JSON.stringify(hits));
    assert.ok(hits.some((h) => h.path === 'notes/pruning.md'));

    const docText = text(await client.callTool({ name: 'fetch_doc', arguments: { path: 'README.md' } }));
    assert.ok(docText.startsWith('{\n  "content": '), docText);
    assert.equal(JSON.parse(docText).relative_path, 'README.md');

    const chunk = JSON.parse(text(await client.callTool({
      name: 'fetch_chunk', arguments: { path: 'notes/ideas.txt', line_start: 2, line_end: 3 } })));
    assert.deepEqual(chunk, {
      line_end: 3, line_start: 2, path: join(ws, 'notes', 'ideas.txt'),
      relative_path: 'notes/ideas.txt', text: 'line two\nline three',
    });

    const recent = JSON.parse(text(await client.callTool({ name: 'get_recent_docs', arguments: { limit: 2 } })));
    assert.equal(recent.length, 2);

    const pack = JSON.parse(text(await client.callTool({
      name: 'build_context_pack', arguments: { query: 'apple trees', format: 'Markdown' } })));
    assert.ok(pack.items.length >= 1);
    assert.ok(pack.markdown.startsWith('# Context Pack'), pack.markdown);

    // Failing calls answer errors and the session goes on.
    const outside = await client.callTool({ name: 'fetch_doc', arguments: { path: '../outside.md' } });
    assert.equal(outside.isError, true);
    assert.equal(text(outside), 'Access denied: outside workspace');
    const notDoc = await client.callTool({ name: 'list_tree', arguments: { path: 'README.md' } });
    assert.equal(notDoc.isError, true);
    assert.equal(text(notDoc), 'Path is not a directory');
    await rejectsWith(client.callTool({ name: 'no_such_tool', arguments: {} }), -32602, 'Unknown tool: no_such_tool');
    await rejectsWith(client.callTool({ name: 'search_docs', arguments: {} }), -32602, 'search_docs requires query');

    // Prompts.
    const { prompts } = await client.listPrompts();
    assert.deepEqual(prompts.map((p) => p.name), ['summarize_doc', 'compare_docs', 'draft_spec', 'prepare_codex_task']);
    for (const p of prompts) {
      const got = await client.getPrompt({ name: p.name, arguments: { path: 'README.md' } });
      assert.equal(got.description, p.name);
      assert.equal(got.messages.length, 1);
      assert.equal(got.messages[0].role, 'user');
      assert.ok(got.messages[0].content.text.includes('Velmora'));
    }
    await rejectsWith(client.getPrompt({ name: 'nope' }), -32602, 'Unknown prompt: nope');

    // Resources.
    const { resources } = await client.listResources();
    assert.deepEqual(resources, [
      { uri: 'velmora://workspace', name: 'Velmora Workspace' },
      { uri: 'velmora://recent', name: 'Recent Documents' },
    ]);
    const read = async (uri) => {
      const { contents } = await client.readResource({ uri });
      assert.equal(contents.length, 1);
      assert.equal(contents[0].uri, uri);
      assert.equal(contents[0].mimeType, 'application/json');
      return contents[0].text;
    };
    assert.ok((await read('velmora://workspace')).startsWith(`{\n  "workspace": ${JSON.stringify(ws)}`));
    assert.equal(JSON.parse(await read('velmora://recent')).length, 3);
    assert.ok((await read('velmora://doc/notes/pruning.md')).startsWith('{\n  "path": '));
    assert.ok(JSON.parse(await read('velmora://search/saw')).some((h) => h.path === 'notes/pruning.md'));
    await rejectsWith(client.readResource({ uri: 'velmora://workspace/' }), -32602,
      'Unsupported resource URI: velmora://workspace/');
    await rejectsWith(client.readResource({ uri: 'velmora://doc/' }), -32603,
      'Path is not a Markdown or text document');

    // Still serving after every failure.
    assert.equal(JSON.parse(text(await client.callTool({ name: 'workspace_status' }))).index_state, 'ready');
  } finally {
    await client.close();
    rmSync(root, { recursive: true, force: true });
  }
  assert.equal(stderr, '');
});
