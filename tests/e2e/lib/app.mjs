// End-to-end harness: the real program in a real X server (Xvfb), driven through
// WebKitWebDriver as a user would. No npm dependencies: plain HTTP WebDriver.
//
//   import { launch, startDisplay, runShipped, appPaths } from './lib/app.mjs';
//
//   const app = await launch({ name: 'my-suite' });
//     Starts Xvfb on a free display, WebKitWebDriver on a free port and a session
//     on out/bin/quorvant-automation --automation; waits until the start page has
//     its bridge (window.__quorvant). Every launch gets fresh HOME / XDG folders and
//     its own settings file (QUORVANT_SETTINGS), so runs share no storage.
//     Options:
//       dirs      folders from an earlier launch (app.dirs) to reuse its storage
//       settings  object deep-merged over the repository's settings.json; the shell
//                 hands the page the public values of it (service addresses) at
//                 start, so pass startStandIns()'s services.shellSettings here
//       env       extra environment for the program
//       keepDirs  leave the temp folders in place on close (launch with dirs sets it)
//
//   await app.invoke(name, args)      page -> shell -> page through window.__quorvant;
//                                     resolves with the value, throws InvokeError
//                                     whose .value is the failure value
//   await app.invokeRaw(name, args)   the same, as { ok, value }, never throws
//   await app.execute(body, ...args)  runs a script body in the page (return ...)
//   await app.executeAsync(body, ...args)  the last argument is the done callback
//   await app.navigate(url) / app.url()
//   await app.find(css) -> element id;  app.findAll(css);  app.click(el);
//   app.type(el, text);  app.text(el)
//   await app.waitFor(body, { timeout })   polls a script until it returns truthy
//   await app.windowRect() / app.setWindowRect({ width, height })
//   await app.actions([...])               W3C actions (keys, pointer, wheel)
//   await app.screenshot('name')           PNG in out/test-logs/screenshots/name.png
//   await app.xwindow('info')              X facts of the window (size hints, icon)
//   await app.xwindow('wheel', 'ctrl', 'up', '3')   real X input through XTEST
//   await app.xwindow('keys', 'plus', 'minus')      keys pressed with Ctrl held
//   await app.close()                      ends session, driver and display
//   app.pageConsole()                      the page's console lines so far
//
//   A page error (an uncaught error, an unhandled rejection: the page's console
//   reports both) fails the test during which it came, naming the test and the error;
//   one that came after the last test fails app.close(). A test that causes one on
//   purpose takes it with `await app.takePageErrors()` (the list, now empty).
//
//   removeDirs(dirs)                       deletes a run's folders (app.dirs, run.dirs)
//   withoutPageExtension(dirs)             a binary (in dirs) whose pages call over the
//                                          web view's channels only (launch's binary)
//   const display = await startDisplay();     an Xvfb of your own ({ name, stop() })
//   const run = runShipped({ display, env, dirs });   out/bin/quorvant directly:
//     { child, dirs, exited: Promise<{ code, signal, stdout, stderr }>, stop() }
//   await closeWindow(display, 'Quorvant')    WM_DELETE_WINDOW, as a close button
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { freePort } from '../../lib/ports.mjs';

const execFileP = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
const top = path.resolve(here, '../../..');

export const appPaths = {
  top,
  shipped: path.join(top, 'out/bin/quorvant'),
  automation: path.join(top, 'out/bin/quorvant-automation'),
  settings: path.join(top, 'settings.json'),
  screenshots: path.join(top, 'out/test-logs/screenshots'),
  pageConsoles: path.join(top, 'out/test-logs/page-console'),
  xwindow: path.join(here, 'xwindow.py'),
};

export const LOCAL_ORIGIN = 'quorvant://localhost';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class InvokeError extends Error {
  constructor(name, value) {
    super(`${name} failed: ${JSON.stringify(value)}`);
    this.value = value;
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function deepMerge(base, over) {
  if (!over || typeof over !== 'object' || Array.isArray(over)) return over ?? base;
  const out = { ...base };
  for (const [k, v] of Object.entries(over)) out[k] = v && typeof v === 'object' && !Array.isArray(v) ? deepMerge(base?.[k] ?? {}, v) : v;
  return out;
}

// Fresh per-run folders: HOME, the XDG folders and a settings file.
export function makeDirs(name = 'e2e', settings = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `quorvant-${name}-`));
  const dirs = {
    root,
    home: path.join(root, 'home'),
    data: path.join(root, 'home/.local/share'),
    cache: path.join(root, 'home/.cache'),
    config: path.join(root, 'home/.config'),
    runtime: path.join(root, 'runtime'),
    settings: path.join(root, 'settings.json'),
  };
  for (const d of [dirs.data, dirs.cache, dirs.config]) fs.mkdirSync(d, { recursive: true });
  fs.mkdirSync(dirs.runtime, { recursive: true, mode: 0o700 });
  const base = JSON.parse(fs.readFileSync(appPaths.settings, 'utf8'));
  fs.writeFileSync(dirs.settings, JSON.stringify(deepMerge(base, settings), null, 2));
  return dirs;
}

// The automation build in a folder of the run's own, with the native library and
// its model but without the page extension: calls take the web view's channels.
export function withoutPageExtension(dirs) {
  const bin = path.join(dirs.root, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const binary = path.join(bin, path.basename(appPaths.automation));
  try {
    fs.linkSync(appPaths.automation, binary);
  } catch {
    fs.copyFileSync(appPaths.automation, binary);
    fs.chmodSync(binary, 0o755);
  }
  const from = path.dirname(appPaths.automation);
  for (const name of ['libmorvek.so', 'tessdata', 'settings.json'])
    if (fs.existsSync(path.join(from, name))) fs.symlinkSync(path.join(from, name), path.join(bin, name));
  return binary;
}

// Removes a run's folders; the web engine's helper processes may still be writing
// their caches for a moment after the program ended.
export function removeDirs(dirs) {
  try {
    fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch (err) {
    // A helper process still writing its shader cache: the temp folder stays behind.
    console.warn(`left ${dirs.root}: ${err.code ?? err}`);
  }
}

export function appEnv(dirs, display, extra = {}) {
  return {
    ...process.env,
    DISPLAY: display,
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime,
    QUORVANT_SETTINGS: dirs.settings,
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
    GDK_BACKEND: 'x11',
    WAYLAND_DISPLAY: '',
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    ...extra,
  };
}

// Xvfb on a display number it picks itself (-displayfd), so parallel runs never clash.
export async function startDisplay({ width = 1600, height = 1200 } = {}) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), 15000);
    child.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    child.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}: ${stderr}`)));
  });
  const name = `:${number}`;
  return {
    name,
    child,
    async stop() {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await new Promise((r) => child.once('exit', r));
    },
  };
}

async function http(method, url, body) {
  const res = await fetch(url, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new Error(`${method} ${url}: ${res.status} ${text.slice(0, 300)}`);
  }
  if (!res.ok || (json.value && json.value.error)) {
    const v = json.value || {};
    throw new Error(`${method} ${url}: ${v.error || res.status} ${v.message || ''}`);
  }
  return json.value;
}

export async function closeWindow(display, title = 'Quorvant') {
  await execFileP('/usr/bin/python3', [appPaths.xwindow, 'close', title], { env: { ...process.env, DISPLAY: display.name ?? display } });
}

export async function xwindow(display, command, title = 'Quorvant', ...args) {
  const { stdout } = await execFileP('/usr/bin/python3', [appPaths.xwindow, command, title, ...args], {
    env: { ...process.env, DISPLAY: display.name ?? display },
  });
  return stdout.trim() ? JSON.parse(stdout) : null;
}

// Waits until a window with this title is mapped on the display.
export async function waitForWindow(display, title = 'Quorvant', timeout = 30000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    try {
      return await xwindow(display, 'info', title);
    } catch {
      await sleep(200);
    }
  }
  throw new Error(`no window "${title}" on ${display.name ?? display}`);
}

// The shipped program, started directly (no driver, no arguments).
export function runShipped({ display, dirs = makeDirs('shipped'), env = {}, binary = appPaths.shipped, args = [] } = {}) {
  const child = spawn(binary, args, { env: appEnv(dirs, display.name ?? display, env), stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stdout, stderr })));
  return {
    child,
    dirs,
    exited,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
}

// A dot no one sees, there for one frame: something for the page to paint.
const PAINT_ONCE = `const dot = document.createElement('div');
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none';
  document.body.appendChild(dot);
  requestAnimationFrame(() => requestAnimationFrame(() => dot.remove()));
  return true;`;

// The page's console as the automation build writes it to its output, one line per
// message: "[<where>: ]CONSOLE [<source> ]<level> <message>". Uncaught errors and
// unhandled rejections come as the engine's own "JS ERROR", the one as the error's
// text ("TypeError: ..."), the other as "Unhandled Promise Rejection: ..."; the
// engine's notes on failed loads (whose failure the page may well take) and
// console.error calls ("ERROR") fail nothing.
const CONSOLE_LINE = /^(?:(.*): )?CONSOLE (.*)$/;
const PAGE_ERROR = /^JS ERROR ((?:Unhandled Promise Rejection: |[A-Za-z]*Error(?::|$)).*)$/;

class PageConsole {
  constructor(...streams) {
    this.lines = [];
    this.errors = [];
    this.waiters = new Set();
    for (const stream of streams) {
      let rest = '';
      stream.on('data', (chunk) => {
        const parts = (rest + chunk).split('\n');
        rest = parts.pop();
        for (const line of parts) this.add(line);
      });
    }
  }

  add(line) {
    const [, where, message] = CONSOLE_LINE.exec(line) ?? [];
    if (message === undefined) return;
    this.lines.push(line);
    const error = PAGE_ERROR.exec(message)?.[1];
    if (error !== undefined) this.errors.push(where && where !== 'undefined' ? `${error} (${where})` : error);
    for (const waiter of this.waiters) waiter(line);
  }

  // Resolves once `line` has come, or with false when `timeout` passed first.
  seen(line, timeout) {
    if (this.lines.some((l) => l.endsWith(line))) return Promise.resolve(true);
    return new Promise((resolve) => {
      const done = (ok) => {
        clearTimeout(timer);
        this.waiters.delete(waiter);
        resolve(ok);
      };
      const waiter = (l) => l.endsWith(line) && done(true);
      const timer = setTimeout(() => done(false), timeout);
      this.waiters.add(waiter);
    });
  }
}

// Every window open now: each test ends by taking their page errors.
const openApps = new Set();
let marks = 0;

// Only under the test runner: a script (a benchmark) that drives the window has no
// tests, and registering a hook would make it print a test report.
const underTestRunner = process.env.NODE_TEST_CONTEXT !== undefined || /\.test\.[cm]?js$/.test(process.argv[1] ?? '');
if (underTestRunner) {
  afterEach(async (t) => {
    for (const app of openApps) {
      const errors = await app.takePageErrors();
      if (errors.length) throw app.pageFailure(`during "${t.name}"`, errors);
      // Kept for a test that failed for another reason: what the page said until then.
      app.keepConsole();
    }
  });
}

class App {
  constructor({ display, driver, port, session, dirs, keepDirs, pageConsole }) {
    Object.assign(this, { display, driver, port, session, dirs, keepDirs });
    this.base = `http://127.0.0.1:${port}/session/${session}`;
    this.console = pageConsole;
    openApps.add(this);
  }

  pageConsole() {
    return this.console.lines.slice();
  }

  keepConsole() {
    fs.mkdirSync(appPaths.pageConsoles, { recursive: true });
    const file = path.join(appPaths.pageConsoles, `${path.basename(this.dirs.root)}.log`);
    fs.writeFileSync(file, this.console.lines.join('\n') + '\n');
    return file;
  }

  // The failure names the errors; the page's whole console so far goes to a file beside.
  pageFailure(when, errors) {
    return new Error(`the page failed ${when}:\n  ${errors.join('\n  ')}\n(its console: ${this.keepConsole()})`);
  }

  // The page errors reported so far, once every console line the page wrote before this
  // call has arrived (a line of its own written now has come back); a page that no longer
  // answers has nothing more to say.
  async takePageErrors() {
    const mark = `quorvant-e2e-mark-${++marks}`;
    const written = await this.execute(`console.log(arguments[0]); return true;`, mark).catch(() => false);
    if (written) await this.console.seen(mark, 30000);
    return this.console.errors.splice(0);
  }

  // A command the driver fails without saying why ("unknown error") names the program's
  // own last lines beside it (a page that ended and was loaded again, say).
  cmd(method, p, body) {
    return http(method, `${this.base}${p}`, body).catch((err) => {
      if (!/unknown error|invalid session id/.test(err.message) || !this.driverLog) throw err;
      const own = this.driverLog().split('\n').filter((l) => l.trim() && !CONSOLE_LINE.test(l)).slice(-5);
      throw new Error(`${err.message}; the program's last lines: ${JSON.stringify(own)}`);
    });
  }

  execute(body, ...args) {
    return this.cmd('POST', '/execute/sync', { script: body, args });
  }

  executeAsync(body, ...args) {
    return this.cmd('POST', '/execute/async', { script: body, args });
  }

  invokeRaw(name, args) {
    return this.executeAsync(
      `const [name, args, done] = arguments;
       const plain = (e) => (e instanceof Error ? String(e) : e === undefined ? null : e);
       window.__quorvant.invoke(name, args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (e) => done({ ok: false, value: plain(e) }));`,
      name,
      args,
    );
  }

  async invoke(name, args) {
    const r = await this.invokeRaw(name, args);
    if (!r.ok) throw new InvokeError(name, r.value);
    return r.value;
  }

  // A document of the web UI left while it still starts fails its module loads, as
  // unhandled rejections of the framework's start-up: it is left once started.
  async navigate(url) {
    await this.waitFor(
      `return document.readyState === 'complete' &&
              (!!window.__quorvantUi || !document.querySelector('body > div[style="display: contents"] > script'))`,
      { timeout: 60000 },
    );
    return this.cmd('POST', '/url', { url });
  }

  url() {
    return this.cmd('GET', '/url');
  }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }

  async findAll(css) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => e[ELEMENT]);
  }

  click(el) {
    return this.cmd('POST', `/element/${el}/click`, {});
  }

  type(el, text) {
    return this.cmd('POST', `/element/${el}/value`, { text });
  }

  text(el) {
    return this.cmd('GET', `/element/${el}/text`);
  }

  async waitFor(body, { timeout = 20000, interval = 100 } = {}) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      try {
        last = await this.execute(body);
        if (last) return last;
      } catch (e) {
        last = e;
      }
      await sleep(interval);
    }
    throw new Error(`timed out waiting for: ${body} (last: ${last})`);
  }

  waitForBridge() {
    return this.waitFor(`return document.readyState === 'complete' && !!window.__quorvant && location.origin`);
  }

  windowRect() {
    return this.cmd('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }

  actions(actions) {
    return this.cmd('POST', '/actions', { actions });
  }

  // The driver's snapshot now and then fails ("unknown error") while the view repaints
  // or the page's thread is busy: tried again after a pause, four times in all.
  async screenshot(name) {
    let png;
    for (let attempt = 1; png === undefined; attempt++) {
      try {
        // The driver's snapshot waits for the page's next paint; a page composited on the
        // CPU (no GPU here) paints only when something changes, so it is given a change.
        const shot = this.cmd('GET', '/screenshot');
        const painted = sleep(100).then(() => this.execute(PAINT_ONCE).catch(() => undefined));
        [png] = await Promise.all([shot, painted]);
      } catch (err) {
        if (attempt === 4 || this.driver.exitCode !== null) throw err;
        await sleep(500 * 2 ** attempt);
      }
    }
    fs.mkdirSync(appPaths.screenshots, { recursive: true });
    const file = path.join(appPaths.screenshots, name.endsWith('.png') ? name : `${name}.png`);
    fs.writeFileSync(file, Buffer.from(png, 'base64'));
    return file;
  }

  xwindow(command = 'info', ...args) {
    return xwindow(this.display, command, 'Quorvant', ...args);
  }

  async close() {
    openApps.delete(this);
    const errors = this.driver.exitCode === null ? await this.takePageErrors() : this.console.errors.splice(0);
    try {
      await this.cmd('DELETE', '');
    } catch {
      // the program may already be gone
    }
    if (this.driver.exitCode === null) {
      this.driver.kill('SIGTERM');
      await Promise.race([new Promise((r) => this.driver.once('exit', r)), sleep(5000)]);
      if (this.driver.exitCode === null) this.driver.kill('SIGKILL');
    }
    await this.display.stop();
    if (!this.keepDirs) removeDirs(this.dirs);
    if (errors.length && underTestRunner) throw this.pageFailure('after the last test', errors);
  }
}

export async function launch({ name = 'e2e', dirs, settings, env = {}, keepDirs, binary = appPaths.automation } = {}) {
  if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: run make build first`);
  const reuse = !!dirs;
  dirs = dirs ?? makeDirs(name, settings);
  const display = await startDisplay();
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: appEnv(dirs, display.name, env),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let driverLog = '';
  driver.stdout.on('data', (d) => (driverLog += d));
  driver.stderr.on('data', (d) => (driverLog += d));
  // The program's output reaches the driver's: the page's console is among it.
  const pageConsole = new PageConsole(driver.stdout, driver.stderr);
  try {
    const end = Date.now() + 15000;
    for (;;) {
      try {
        await http('GET', `http://127.0.0.1:${port}/status`);
        break;
      } catch (e) {
        if (Date.now() > end || driver.exitCode !== null) throw new Error(`WebKitWebDriver did not start: ${driverLog}`);
        await sleep(100);
      }
    }
    const created = await http('POST', `http://127.0.0.1:${port}/session`, {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    });
    const app = new App({ display, driver, port, session: created.sessionId, dirs, keepDirs: keepDirs ?? reuse, pageConsole });
    app.driverLog = () => driverLog;
    await app.cmd('POST', '/timeouts', { script: 120000, pageLoad: 60000 });
    await app.waitForBridge();
    return app;
  } catch (e) {
    driver.kill('SIGKILL');
    await display.stop();
    if (!reuse && !keepDirs) removeDirs(dirs);
    throw e;
  }
}
