// The desktop window's start and size: from process start to the page's first paint under
// Xvfb (median of 10 starts), the memory of the window's processes once the page is loaded
// (the UI process and WebKit's web and network processes), and the start time of
// `velmora search` with the window module beside the executable.
//
//   node bench/window.mjs [--binary build/velmora] [--runs 10]
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { startXvfb, waitFor } from '../tests/e2e/window/harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const binary = resolve(option('--binary', join(root, 'build/velmora')));
const runs = Number(option('--runs', 10));
const extraEnv = JSON.parse(option('--env', '{}'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Resident and proportional (shared pages split between their users) set sizes in KiB.
function rssKiB(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return [Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0), Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0)];
}
function children(pid) {
  const out = [];
  for (const task of readdirSync(`/proc/${pid}/task`))
    out.push(...readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
  return out;
}
function name(pid) {
  return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
}

const xvfb = await startXvfb();
const paints = [];
let memory = null;
try {
  for (let i = 0; i < runs; i++) {
    const home = await mkdtemp(join(tmpdir(), 'velmora-bench-'));
    const dump = join(home, 'dump');
    const env = {
      ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
      DISPLAY: xvfb.display, NO_AT_BRIDGE: '1', GSETTINGS_BACKEND: 'memory', VELMORA_TEST_DUMP_DIR: dump, ...extraEnv,
    };
    // A session bus of its own, so each start is the first window of its session.
    const started = Date.now();
    const child = spawn('dbus-run-session', ['--', binary], { env, stdio: 'ignore', detached: true });
    const paint = await waitFor('the first paint', () =>
      existsSync(join(dump, 'paint.json')) && JSON.parse(readFileSync(join(dump, 'paint.json'), 'utf8')),
      { timeout: 30000, interval: 5 });
    paints.push(paint.time_origin_ms + paint.first_paint_ms - started);
    if (i === runs - 1) {
      await new Promise((done) => setTimeout(done, 1500));  // the page settles
      const ui = Number(readFileSync(join(dump, 'pid'), 'utf8'));
      const helpers = children(ui).filter((pid) => name(pid).startsWith('WebKit'));
      memory = { ui: rssKiB(ui), helpers: helpers.map((pid) => [name(pid), rssKiB(pid)]) };
    }
    process.kill(-child.pid, 'SIGTERM');
    await new Promise((done) => child.once('exit', done));
    await rm(home, { recursive: true, force: true });
  }
} finally {
  xvfb.process.kill('SIGTERM');
}

console.log(`window: process start to first paint, median of ${runs}: ${median(paints).toFixed(0)} ms ` +
            `(min ${Math.min(...paints).toFixed(0)}, max ${Math.max(...paints).toFixed(0)}; goal 500 ms)`);
const mib = (kib) => (kib / 1024).toFixed(0);
for (const [kind, k] of [['resident (RSS)', 0], ['proportional (PSS)', 1]]) {
  const total = memory.ui[k] + memory.helpers.reduce((sum, [, sizes]) => sum + sizes[k], 0);
  console.log(`window: ${kind} memory after load: UI process ${mib(memory.ui[k])} MiB, ` +
              memory.helpers.map(([n, sizes]) => `${n} ${mib(sizes[k])} MiB`).join(', ') +
              `; together ${mib(total)} MiB (goal under 300 MiB)`);
}

// `velmora search` with the module beside it: whole processes, as an agent runs them.
const workspace = join(root, 'samples/workspace');
const times = [];
for (let i = 0; i < 30; i++) {
  const t = process.hrtime.bigint();
  spawnSync(binary, ['search', 'context pack', '--workspace', workspace, '--limit', '3'], { stdio: 'ignore' });
  times.push(Number(process.hrtime.bigint() - t) / 1e6);
}
console.log(`velmora search start to end, median of 30: ${median(times).toFixed(1)} ms`);
