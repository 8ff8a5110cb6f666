// Drives the real window: Xvfb, a private D-Bus session with a keyring, WebKitWebDriver
// starting `velmora --automation`, and plain HTTP to the driver. Each window gets its own
// temporary HOME, XDG folders and dump folder (VELMORA_TEST_DUMP_DIR), and a recording
// xdg-open on PATH.
//
//   const w = await startWindow({ args: ['/some/folder'] });
//   const envelope = await w.invoke('get_directory_entries', { dirPath: '/tmp' });
//   await w.click('button', 'Codex'); await w.type('.assistant-query-input', 'text'); await w.texts('.toast-notification');
//   await w.close();
//
// WebKit runs without its bubblewrap sandbox here (WebKitGTK 4.1 enables it only on request),
// so nothing needs relaxing when the tests run as root. Where file permissions matter a test
// starts the window as an ordinary user (`asUser`): as root that is the user nobody, who owns
// the test's folders.
import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { existsSync } from 'node:fs';
import { mkdtemp, mkdir, readFile, readdir, rm, stat, chmod, chown, lstat } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

export const here = dirname(fileURLToPath(import.meta.url));
const run = promisify(execFile);

export const binary = process.env.VELMORA_BINARY ?? join(here, '../../../build/velmora');
export const pageDist = process.env.VELMORA_PAGE_DIST ?? join(here, 'fixture_page');
export const sourceDir = process.env.VELMORA_SOURCE_DIR ?? join(here, '../../..');

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

export async function waitFor(what, check, { timeout = 20000, interval = 50 } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// A port below the kernel's range for outgoing connections, so no client socket of a parallel
// test can take it between this check and the server that binds it.
export async function freePort() {
  for (;;) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    const server = net.createServer();
    const bound = await new Promise((done) => {
      server.once('error', () => done(false));
      server.listen(port, '127.0.0.1', () => done(true));
    });
    if (!bound) continue;
    server.close();
    await once(server, 'close');
    return port;
  }
}

// An Xvfb server on a display number of its own choosing.
export async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  for await (const chunk of xvfb.stdio[3]) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  const display = text.trim();
  if (!display) throw new Error('Xvfb did not start');
  return { process: xvfb, display: `:${display}` };
}

// Folders of one test: the HOME (kept across restarts when passed in) and the rest.
export async function makeHome() {
  const root = await mkdtemp(join(tmpdir(), 'velmora-window-'));
  const home = join(root, 'home');
  await mkdir(home, { recursive: true });
  return { root, home };
}

// The user an `asUser` window runs as: nobody when the tests run as root (CI), else the user
// running them, whom file modes already bind.
export const ordinaryUser = process.getuid() === 0 ? { uid: 65534, gid: 65534 } : null;

// Gives a folder and everything below it to the ordinary user (nothing to do unless root).
export async function giveToUser(path) {
  if (!ordinaryUser) return;
  await chown(path, ordinaryUser.uid, ordinaryUser.gid);
  if (!(await lstat(path)).isDirectory()) return;
  for (const name of await readdir(path)) await giveToUser(join(path, name));
}

class WebDriverError extends Error {}

// A script prelude: the code editor's view of its content element (CodeMirror 6 keeps it on the
// element's tile), or null for any other element.
export const EDITOR_VIEW = `const editorView = (e = document.querySelector('.cm-content')) => (e && e.classList.contains('cm-content') ? e.cmTile?.root?.view ?? null : null);`;

// A script prelude for timing frames: `afterPaint(done)` calls done with the time of the task that
// follows the next frame's paint. Its port is closed once used: an open port lives on with its
// handler, and the ports a run left open made every later frame slower.
export const AFTER_PAINT = `const afterPaint = (done) => requestAnimationFrame(() => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    done(performance.now());
  };
  channel.port2.postMessage(null);
});`;

// WebDriver's codes for keys without a character.
export const Key = {
  null: '\uE000', backspace: '\uE003', tab: '\uE004', enter: '\uE007', shift: '\uE008', control: '\uE009',
  escape: '\uE00C', end: '\uE010', home: '\uE011', left: '\uE012', up: '\uE013', right: '\uE014', down: '\uE015',
};

const elementId = (element) => element['element-6066-11e4-a52e-4f735466cecf'];

class Window {
  constructor(fields) {
    Object.assign(this, fields);
  }

  async request(method, path, body) {
    const response = await fetch(`${this.driverUrl}/session/${this.sessionId}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (json.value && json.value.error) throw new WebDriverError(`${json.value.error}: ${json.value.message}`);
    return json.value;
  }

  exec(script, ...args) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  // `script` is the body of an async function; its result comes back.
  execAsync(script, ...args) {
    return this.request('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
               (async (...args) => { ${script} })(...Array.from(arguments).slice(0, -1))
                 .then(done, (e) => done({ thrown: String(e) }));`,
      args,
    });
  }

  url() {
    return this.request('GET', '/url');
  }

  // The first element matching a CSS selector (with exactly this text, when given), as WebDriver
  // refers to it; waits until there is one.
  find(selector, text = null, { timeout = 20000 } = {}) {
    return waitFor(`${selector}${text === null ? '' : ` "${text}"`}`, () =>
      this.exec(
        `return [...document.querySelectorAll(arguments[0])]
           .find((e) => arguments[1] === null || e.textContent === arguments[1]) ?? null;`,
        selector,
        text,
      ), { timeout });
  }

  // A person's click on the first element matching selector (with exactly this text, when given),
  // through WebKit's input simulation: hit-tested, pressed and released. It is scrolled to the
  // middle of its scrolling boxes first, as a person would (the driver's own scrolling leaves an
  // element at the bottom edge of a scrolled panel out of reach).
  async click(selector, text = null) {
    await this.clickElement(await this.find(selector, text));
  }

  // A click that lands on the loading overlay does nothing, as it would for a person, who clicks
  // again once the overlay has gone: so does the test.
  async clickElement(element) {
    await this.exec(`arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' });`, element);
    const deadline = Date.now() + 20000;
    for (;;) {
      try {
        return await this.request('POST', `/element/${elementId(element)}/click`, {});
      } catch (error) {
        if (!String(error.message).startsWith('element click intercepted') || Date.now() > deadline) throw error;
        await sleep(50);
      }
    }
  }

  // Hovers the tree row named `name`, then clicks the button the hover shows in that row. The
  // page redraws hover state after the pointer event, so the row left behind may still show its
  // own buttons for a moment: the button is looked for in the named row only.
  async clickRowButton(nameSelector, name, buttonSelector) {
    await this.hover(nameSelector, name);
    const button = await waitFor(`${buttonSelector} in the row of "${name}"`, () =>
      this.exec(
        `const label = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent === arguments[1]);
         return label?.closest('.tree-item')?.querySelector(arguments[2]) ?? null;`,
        nameSelector,
        name,
        buttonSelector,
      ));
    await this.clickElement(button);
  }

  // A click through the X server, as a person's: it reaches the window behind every key pressed
  // before it (a WebDriver click can overtake keys still queued there). The element is scrolled to
  // the middle of its scrolling boxes first.
  async clickThroughX(selector, text = null) {
    const element = await this.find(selector, text);
    const [x, y] = await this.exec(
      `arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' });
       const r = arguments[0].getBoundingClientRect();
       // The view sits under the menu bar, at the window's left edge.
       return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2 + window.outerHeight - window.innerHeight)];`,
      element,
    );
    const env = { ...process.env, DISPLAY: this.display };
    const windows = await this.windows();
    await run('xdotool', ['mousemove', '--window', windows[0], '--sync', String(x), String(y), 'click', '1'], { env });
  }

  // A toolbar button clicked by its tooltip: in the toolbar when it fits there, else from the
  // toolbar's overflow menu ("その他の操作"), as a person finds it.
  async toolbarButton(title) {
    const drawn = await this.exec(`return [...document.querySelectorAll('.toolbar button')].some((b) => b.title === arguments[0]);`, title);
    if (drawn) return this.click(`.toolbar button[title="${title}"]`);
    await this.click('.toolbar button[title="その他の操作"]');
    await this.click('.toolbar-overflow-menu button', title);
  }

  // The mouse moved onto the element's centre, then the given pointer actions.
  async pointerAt(selector, text, actions = []) {
    const origin = await this.find(selector, text);
    await this.request('POST', '/actions', {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', origin, x: 0, y: 0, duration: 0 }, ...actions],
      }],
    });
  }

  hover(selector, text = null) {
    return this.pointerAt(selector, text);
  }

  // A right click on the element's centre: the press alone, since WebKit's automation reports the
  // release of button 2 as a click of button 0 (which would close what the press opened).
  async contextClick(selector, text = null) {
    await this.pointerAt(selector, text, [{ type: 'pointerDown', button: 2 }]);
    await this.request('DELETE', '/actions');
  }

  // Keys typed into an element as a person types them (it takes the focus; the caret goes to the
  // end unless it had the focus). Key.enter, Key.tab... stand for keys without a character; a
  // modifier (Key.control) is held to the end of the call, so a shortcut goes in a call of its own.
  async type(selector, keys) {
    const element = await this.find(selector);
    // The code editor keeps its own selection: without the focus, its caret is put at the end, as
    // WebDriver does for other elements.
    await this.exec(`${EDITOR_VIEW}
      const view = editorView(arguments[0]);
      if (view && !view.hasFocus) {
        view.focus();
        view.dispatch({ selection: { anchor: view.state.doc.length } });
      }`, element);
    await this.request('POST', `/element/${elementId(element)}/value`, { text: keys });
  }

  // Types into a field as the page sees typing: focused, its value set, an input event.
  fill(selector, value) {
    return this.exec(
      `const field = document.querySelector(arguments[0]);
       if (!field) throw new Error('no field ' + arguments[0]);
       field.focus();
       const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, arguments[1]);
       field.dispatchEvent(new Event('input', { bubbles: true }));`,
      selector,
      value,
    );
  }

  // Waits until a script (a function body given `args`) returns a true value, and returns it.
  until(what, script, ...args) {
    return waitFor(what, () => this.exec(script, ...args));
  }

  // Keeps every toast the page shows from now on: a toast stays 2 s, which a poll of a loaded
  // machine can miss.
  recordToasts() {
    return this.exec(`
      if (window.__toastLog) return;
      window.__toastLog = [];
      let last = null;
      new MutationObserver(() => {
        const shown = document.querySelector('.toast-notification.visible')?.textContent ?? null;
        if (shown !== null && shown !== last) window.__toastLog.push(shown);
        last = shown;
      }).observe(document.body, { attributes: true, childList: true, characterData: true, subtree: true });`);
  }

  // Waits for a toast holding text among those recorded, and forgets it and every one before it.
  untilToast(text) {
    return this.until(`the toast ${text}`, `
      const at = window.__toastLog.findIndex((t) => t.includes(arguments[0]));
      if (at < 0) return false;
      window.__toastLog.splice(0, at + 1);
      return true;`, text);
  }

  // The text of every element matching selector, in order (a field's value for fields, the whole
  // text for the plain editor, which draws only the lines in sight).
  texts(selector) {
    return this.exec(
      `${EDITOR_VIEW}
       return [...document.querySelectorAll(arguments[0])]
         .map((e) => (e instanceof HTMLInputElement || e instanceof HTMLTextAreaElement ? e.value
                      : editorView(e)?.state.doc.toString() ?? e.textContent));`,
      selector,
    );
  }

  // Opens the file at path from the tree as a person does, and waits until the editor shows it with
  // the text it holds on disk (read before the click) and the loading overlay has gone.
  async openFromTree(path) {
    const name = basename(path);
    const text = await readFile(path, 'utf8');
    const shown = async () => [(await this.texts('.breadcrumb-item.current'))[0], await this.editorText()];
    await this.click('.file-tree .tree-item-name', name);
    await waitFor(`${name} in the editor`, async () => {
      const [shownName, shownText] = await shown();
      return shownName === name && shownText === text;
    }).catch(async (error) => {
      const [shownName, shownText] = await shown();
      throw new Error(`${error.message}: shows ${shownName} ending ${JSON.stringify(shownText?.slice(-40))}`);
    });
    await waitFor('the overlay gone', async () => (await this.texts('.loading-overlay')).length === 0);
  }

  // The plain editor's whole text, or null when it is not drawn.
  async editorText() {
    return this.exec(`${EDITOR_VIEW} return editorView(document.querySelector('.cm-content'))?.state.doc.toString() ?? null;`);
  }

  // The plain editor's selection as [from, to].
  editorSelection() {
    return this.exec(`${EDITOR_VIEW}
      const { from, to } = editorView(document.querySelector('.cm-content')).state.selection.main;
      return [from, to];`);
  }

  // Puts the plain editor's caret (or selection) where a person's click would, and gives it the focus.
  selectInEditor(from, to = from) {
    return this.exec(`${EDITOR_VIEW}
      const view = editorView(document.querySelector('.cm-content'));
      view.focus();
      view.dispatch({ selection: { anchor: arguments[0], head: arguments[1] }, scrollIntoView: true });`, from, to);
  }

  // What the window process wrote to standard error so far (with `captureStderr`).
  stderr() {
    return this.stderrText?.() ?? '';
  }

  // One call through the page's message channel, as the page makes it: the parsed envelope.
  async invoke(cmd, args = {}) {
    const text = await this.execAsync(
      `return await window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({ cmd: args[0], args: args[1] }));`,
      cmd,
      args,
    );
    if (typeof text !== 'string') throw new Error(`not an envelope: ${JSON.stringify(text)}`);
    return JSON.parse(text);
  }

  // From now on every event the native side sends is kept in window.__test_events instead of
  // reaching the page (which would act on it: a menu event opens a dialog).
  recordEvents() {
    return this.exec(`
      window.__test_events = [];
      window.__velmora_emit = (name, payload) => { window.__test_events.push([name, payload]); };`);
  }

  events() {
    return this.exec('return window.__test_events;');
  }

  async pid() {
    return Number(await readFile(join(this.dumpDir, 'pid'), 'utf8'));
  }

  // The window's own description of its menu, About panel and size (and a picture of it).
  async dumpUi() {
    const file = join(this.dumpDir, 'ui.json');
    const before = existsSync(file) ? (await stat(file)).mtimeMs : 0;
    process.kill(await this.pid(), 'SIGUSR2');
    await waitFor('ui.json', async () => existsSync(file) && (await stat(file)).mtimeMs > before);
    return JSON.parse(await readFile(file, 'utf8'));
  }

  // The visible top-level windows of the process, oldest first.
  async windows() {
    const env = { ...process.env, DISPLAY: this.display };
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(await this.pid())], { env })
      .catch(() => ({ stdout: '' }));
    return stdout.trim().split('\n').filter(Boolean);
  }

  // Presses keys as a user would (XTEST), e.g. 'ctrl+shift+o', in the newest visible window
  // of the process (the main window, or a dialog over it); `{ text, delay }` is typed as it is, a key
  // every `delay` ms (20).
  async press(...keys) {
    const env = { ...process.env, DISPLAY: this.display };
    const windows = await waitFor('a visible window', async () => {
      const found = await this.windows();
      return found.length ? found : null;
    });
    await run('xdotool', ['windowfocus', '--sync', windows[windows.length - 1]], { env });
    for (const key of keys) {
      if (typeof key === 'object') await run('xdotool', ['type', '--delay', String(key.delay ?? 20), key.text], { env });
      else await run('xdotool', ['key', '--clearmodifiers', key], { env });
    }
  }

  // Puts text on the window's clipboard (xclip serves it until something else takes over).
  async setClipboard(text) {
    const child = spawn('xclip', ['-selection', 'clipboard', '-in'], {
      env: { ...process.env, DISPLAY: this.display },
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    child.stdin.end(text);
    await once(child, 'exit');
  }

  // The text on the window's clipboard.
  async clipboard() {
    const env = { ...process.env, DISPLAY: this.display };
    return (await run('xclip', ['-selection', 'clipboard', '-out'], { env, timeout: 5000 })).stdout;
  }

  // The web view's own message box (alert, confirm): its text once one is open; then accepted or
  // dismissed. Any other command while one is open dismisses it and fails.
  alertText() {
    return waitFor('a message box', () => this.request('GET', '/alert/text').catch(() => null));
  }

  acceptAlert() {
    return this.request('POST', '/alert/accept', {});
  }

  dismissAlert() {
    return this.request('POST', '/alert/dismiss', {});
  }

  // The methods called on the Secret Service and its prompts so far, in order (with
  // `secretService: 'empty'`).
  async secretServiceCalls() {
    const log = existsSync(this.secretLog) ? await readFile(this.secretLog, 'utf8') : '';
    return [...log.matchAll(/^method call .* member=(\w+)$/gm)].map((m) => m[1]);
  }

  // The keyring's "Choose password for new keyring" dialog, once it shows: answered as a person
  // would, the password typed twice and confirmed.
  async answerKeyringPrompt(password) {
    const env = { ...process.env, DISPLAY: this.display };
    const dialog = await waitFor('the keyring prompt', async () => {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--class', 'gcr-prompter'], { env })
        .catch(() => ({ stdout: '' }));
      return stdout.trim().split('\n').filter(Boolean)[0];
    });
    await run('xdotool', ['windowactivate', '--sync', dialog], { env }).catch(() =>
      run('xdotool', ['windowfocus', '--sync', dialog], { env }));
    await run('xdotool', ['type', '--window', dialog, '--delay', '20', password], { env });
    await run('xdotool', ['key', '--window', dialog, 'Tab'], { env });
    await run('xdotool', ['type', '--window', dialog, '--delay', '20', password], { env });
    await run('xdotool', ['key', '--window', dialog, 'Return'], { env });
  }

  // Whether a window of the keyring's prompt is shown.
  async keyringPromptShown() {
    const env = { ...process.env, DISPLAY: this.display };
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--class', 'gcr-prompter'], { env })
      .catch(() => ({ stdout: '' }));
    return stdout.trim() !== '';
  }

  // Lines the recording xdg-open received.
  async opened() {
    return existsSync(this.xdgOpenLog) ? (await readFile(this.xdgOpenLog, 'utf8')).split('\n').filter(Boolean) : [];
  }

  // Runs the binary again in this window's session, as a second launch from the desktop.
  async launchAgain(args) {
    const bus = await readFile(this.busFile, 'utf8');
    const child = spawn(binary, args, {
      // A dump folder of its own, so its process id does not replace the window's.
      env: { ...this.env, DBUS_SESSION_BUS_ADDRESS: bus, VELMORA_TEST_DUMP_DIR: join(this.root, 'dump-again') },
      stdio: ['ignore', 'ignore', 'pipe'],
      ...(this.user ?? {}),
    });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const [code] = await once(child, 'exit');
    return { code, stderr };
  }

  // Ends the session (the window closes with its view), the driver, its bus and the display.
  async close({ keepHome = false } = {}) {
    let pid = null;
    try {
      pid = await this.pid();
    } catch {}
    try {
      await fetch(`${this.driverUrl}/session/${this.sessionId}`, { method: 'DELETE' });
    } catch {}
    if (pid) {
      await waitFor('the window process to end', () => !alive(pid), { timeout: 10000 }).catch(() => {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      });
    }
    await endGroup(this.driver);
    this.xvfb.kill('SIGTERM');
    await once(this.xvfb, 'exit').catch(() => {});
    if (!keepHome) await rm(this.root, { recursive: true, force: true });
  }
}

// Ends the group a detached child leads (dbus-run-session, its bus daemon and the driver).
async function endGroup(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit');
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {}
  await exited;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Starts a window. `home` (from makeHome) keeps HOME across two windows; `secretService: false`
// runs the session bus without one, 'empty' with one that holds no keyring yet (its calls logged
// for `secretServiceCalls()`); `args` follow "--automation"; `binary` runs another copy of the
// program; `captureStderr` keeps what the processes write to standard error for `stderr()`;
// `asUser` runs the session, the driver and the window as the ordinary user (`ordinaryUser`),
// giving them the test's folders: files the test writes there later are given with `giveToUser`.
export async function startWindow({
  args = [], env = {}, home, secretService = true, binary: program = binary, captureStderr = false, asUser = false,
} = {}) {
  const { root, home: homeDir } = home ?? (await makeHome());
  const user = asUser ? ordinaryUser : null;
  const runtimeDir = join(root, 'run');
  const dumpDir = join(root, 'dump');
  await rm(dumpDir, { recursive: true, force: true });
  await mkdir(runtimeDir, { recursive: true });
  await chmod(runtimeDir, 0o700);
  const busFile = join(root, 'bus');
  await rm(busFile, { force: true });
  const xdgOpenLog = join(root, 'xdg-open.log');
  const secretLog = join(root, 'secret-service.log');
  await rm(secretLog, { force: true });

  if (user) await giveToUser(root);
  const xvfb = await startXvfb();
  const windowEnv = {
    PATH: `${join(here, 'bin')}:${process.env.PATH}`,
    HOME: homeDir,
    XDG_DATA_HOME: join(homeDir, '.local/share'),
    XDG_CONFIG_HOME: join(homeDir, '.config'),
    XDG_CACHE_HOME: join(homeDir, '.cache'),
    XDG_RUNTIME_DIR: runtimeDir,
    DISPLAY: xvfb.display,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
    LANG: 'C.UTF-8',
    VELMORA_TEST_DUMP_DIR: dumpDir,
    VELMORA_TEST_XDG_OPEN_LOG: xdgOpenLog,
    VELMORA_TEST_BUS_FILE: busFile,
    VELMORA_TEST_SECRET_SERVICE: secretService === 'empty' ? 'empty' : secretService ? '1' : '0',
    VELMORA_TEST_SECRET_LOG: secretLog,
    ...env,
  };
  let driver;
  let driverUrl;
  let stderrText = '';
  const fail = async (error) => {
    await endGroup(driver);
    xvfb.process.kill('SIGTERM');
    throw error;
  };
  try {
    // A driver that cannot listen on its port ends at once: start it again on another port.
    for (let attempt = 1; ; attempt++) {
      const port = await freePort();
      driver = spawn(
        'dbus-run-session',
        [`--config-file=${join(here, 'session-bus.conf')}`, '--', join(here, 'session.sh'), 'WebKitWebDriver', `--port=${port}`],
        // A process group of its own: the bus, the driver and the window end together.
        { env: windowEnv, stdio: ['ignore', 'ignore', captureStderr ? 'pipe' : 'inherit'], detached: true, ...(user ?? {}) },
      );
      stderrText = '';
      if (captureStderr) driver.stderr.on('data', (chunk) => (stderrText += chunk));
      driverUrl = `http://127.0.0.1:${port}`;
      const ended = () => driver.exitCode !== null || driver.signalCode !== null;
      const state = await waitFor('WebKitWebDriver', async () => {
        if (ended()) return 'ended';
        try {
          return (await fetch(`${driverUrl}/status`)).ok ? 'up' : false;
        } catch {
          return false;
        }
      });
      if (state === 'up' && !ended()) break;
      if (attempt === 3) throw new Error('WebKitWebDriver ended before it listened, three times');
      await endGroup(driver);
    }
    const response = await fetch(`${driverUrl}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation', ...args] } },
        },
      }),
    });
    const created = await response.json();
    if (!created.value?.sessionId) throw new Error(`no session: ${JSON.stringify(created)}`);
    const window = new Window({
      root, home: homeDir, dumpDir, busFile, xdgOpenLog, secretLog, env: windowEnv, display: xvfb.display,
      xvfb: xvfb.process, driver, driverUrl, sessionId: created.value.sessionId, user,
      stderrText: () => stderrText,
    });
    await waitFor('the page to listen', async () =>
      (await window.exec("return typeof window.__velmora_emit === 'function'").catch(() => false)) === true);
    return window;
  } catch (error) {
    return fail(error);
  }
}
