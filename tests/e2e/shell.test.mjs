// The shell end to end: the real program under Xvfb, driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { freePort } from '../lib/ports.mjs';
import {
  appPaths,
  closeWindow,
  launch,
  makeDirs,
  removeDirs,
  runShipped,
  startDisplay,
  waitForWindow,
  xwindow,
} from './lib/app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Addresses of this launch only, and credentials that must never reach the page.
const launchSettings = {
  backend: { url: 'http://127.0.0.1:1/api' },
  tiles: { url: 'http://127.0.0.1:2' },
  objectStore: { writeUser: 'writer-of-this-launch', writePassword: 'password-of-this-launch' },
};

describe('the window main and its page', () => {
  let app;
  before(async () => {
    app = await launch({ name: 'shell', settings: launchSettings });
  });
  after(async () => {
    await app?.close();
  });

  test('opens titled Quorvant, 1200 x 800 inside, at least 1000 x 650, with its 32 x 32 icon', async () => {
    const x = await app.xwindow('info');
    assert.deepEqual([x.width, x.height], [1200, 800]);
    assert.deepEqual(x.min, [1000, 650]);
    assert.equal(x.flags & 32, 0, 'no maximum size hint');
    assert.deepEqual(x.icons, [[32, 32]]);
    // The icon's pixels are those produced from icons/32x32.png at build time.
    const pixels = fs.readFileSync(path.join(appPaths.top, 'out/build/shell/generated/icon.rgba'));
    assert.equal(pixels.length, 4096);
    assert.equal(x.iconSha256, crypto.createHash('sha256').update(pixels).digest('hex'));
    const inner = await app.execute('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(inner, [1200, 800]);

    await app.setWindowRect({ width: 700, height: 400 });
    await sleep(300);
    const small = await app.xwindow('info');
    assert.ok(small.width >= 1000 && small.height >= 650, `shrunk to ${small.width} x ${small.height}`);
    await app.setWindowRect({ width: 1500, height: 1000 });
    await sleep(300);
    const large = await app.xwindow('info');
    assert.deepEqual([large.width, large.height], [1500, 1000]);
    await app.setWindowRect({ width: 1200, height: 800 });
    await sleep(300);
  });

  test('serves the start page from its own secure, fixed origin with a policy that runs only its own scripts', async () => {
    const facts = await app.executeAsync(`const done = arguments[0];
      fetch('/index.html').then(async (r) => done({
        origin: location.origin, local: location.href.startsWith('quorvant://localhost/'), secure: isSecureContext, subtle: !!crypto.subtle,
        status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
        acao: r.headers.get('access-control-allow-origin'), text: (await r.text()).slice(0, 15).toLowerCase(),
      }), (e) => done(String(e)));`);
    assert.deepEqual(facts, {
      origin: 'quorvant://localhost',
      local: true,
      secure: true,
      subtle: true,
      status: 200,
      type: 'text/html',
      csp: facts.csp,
      acao: 'quorvant://localhost',
      text: '<!doctype html>',
    });
    // The web UI's own scripts (files and the page shell's start script) run; any
    // other script that reaches the page does not: inline, eval, another origin.
    assert.match(facts.csp, /^script-src 'self' 'wasm-unsafe-eval'( 'sha256-[A-Za-z0-9+/]{43}=')+( https?:\/\/[^ ;]+)?; worker-src 'self' blob:; object-src 'none'; base-uri 'none'$/);
    const foreign = await app.executeAsync(`const done = arguments[0];
      window.__ran = [];
      const inline = document.createElement('script');
      inline.textContent = 'window.__ran.push("inline")';
      document.head.appendChild(inline);
      let evaluated = 'refused';
      try { evaluated = eval('1 + 1'); } catch { /* refused by the policy */ }
      const remote = document.createElement('script');
      remote.src = 'http://127.0.0.1:9/x.js';
      remote.onerror = () => done({ ran: window.__ran, evaluated, started: document.body.children.length > 0 });
      document.head.appendChild(remote);`);
    assert.deepEqual(foreign, { ran: [], evaluated: 'refused', started: true });
    const fallback = await app.executeAsync(`const done = arguments[0];
      Promise.all(['/nothing/here', '/'].map((p) => fetch(p).then((r) => r.text())))
        .then(([a, b]) => done(a === b && a.length > 0), (e) => done(String(e)));`);
    assert.equal(fallback, true);
  });

  test('lets the page fetch a loopback service that allows its origin', async () => {
    const port = await freePort();
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'access-control-allow-origin': '*', 'content-type': 'application/json' });
      res.end(JSON.stringify({ seen: req.headers.origin }));
    });
    await new Promise((r) => server.listen(port, '127.0.0.1', r));
    try {
      const got = await app.executeAsync(
        `const done = arguments[1];
         fetch('http://127.0.0.1:' + arguments[0] + '/x').then((r) => r.json()).then(done, (e) => done(String(e)));`,
        port,
      );
      assert.deepEqual(got, { seen: 'quorvant://localhost' });
    } finally {
      server.close();
    }
  });

  test("hands the page its launch's public settings, frozen, and no credential", async () => {
    const seen = await app.execute(`const s = window.__quorvantSettings;
      try { window.__quorvantSettings = {}; s.backendUrl = 'x'; } catch { /* strict code throws */ }
      return { s, frozen: Object.isFrozen(s), same: window.__quorvantSettings === s };`);
    assert.equal(seen.s.backendUrl, 'http://127.0.0.1:1/api');
    assert.equal(seen.s.tilesUrl, 'http://127.0.0.1:2/');
    assert.deepEqual(Object.keys(seen.s).sort(), [
      'backendUrl', 'documentDatabaseUrl', 'localDatabasePassword', 'officeEditorAppId', 'officeEditorSdkUrl', 'ossBaseUrl', 'staticHostUrl', 'tilesToken', 'tilesUrl',
    ]);
    assert.deepEqual([seen.frozen, seen.same, seen.s.backendUrl], [true, true, 'http://127.0.0.1:1/api']);
    assert.doesNotMatch(JSON.stringify(seen.s), /of-this-launch|\.pem/);
  });

  test('answers page calls: is_debug, an unknown name, a built-in operation', async () => {
    assert.deepEqual(await app.invokeRaw('is_debug', {}), { ok: true, value: false });
    assert.deepEqual(await app.invokeRaw('is_android', { any: 1 }), { ok: true, value: false });
    // A task command answers from a worker thread; the record keeps its key order.
    const version = await app.executeAsync(`const done = arguments[0];
      window.__quorvant.invoke('get_app_version').then((v) => done(JSON.stringify(v)), (e) => done(String(e)));`);
    assert.match(version, /^\{"version":"1\.1\.3","build_number":"[^"]*","platform":"windows"\}$/);
    assert.deepEqual(await app.invokeRaw('nope', {}), { ok: false, value: 'Command nope not found' });
    // Built-in operations reach the window through the host, and events come back.
    assert.deepEqual(await app.invokeRaw('plugin:window|title', {}), { ok: true, value: 'Quorvant' });
    assert.deepEqual(await app.invokeRaw('plugin:window|inner_size', {}), { ok: true, value: { width: 1200, height: 800 } });
    const event = await app.executeAsync(`const done = arguments[0];
      const unlisten = window.__quorvant.listen('survey-test', (e) => { unlisten(); done(e); });
      window.__quorvant.invoke('plugin:event|emit', { event: 'survey-test', payload: { n: 1 } }).catch((e) => done(String(e)));`);
    assert.deepEqual(event, { event: 'survey-test', payload: { n: 1 } });
    // Many calls at once each get their own answer.
    const many = await app.executeAsync(`const done = arguments[0];
      Promise.allSettled(Array.from({ length: 50 }, (_, i) => window.__quorvant.invoke('nope' + i)))
        .then((r) => done(r.map((x) => x.reason)));`);
    assert.deepEqual(many, Array.from({ length: 50 }, (_, i) => `Command nope${i} not found`));
    // Bytes travel as bytes.
    const bytes = await app.executeAsync(`const done = arguments[0];
      window.__quorvant.invoke('nope', new Uint8Array([1, 2, 3])).catch(done);`);
    assert.equal(bytes, 'Command nope not found');
    // Large arguments are answered the same way: a long text member beside the
    // JSON, and a large JSON posted to the local origin.
    for (const args of [`{ szText: 'x'.repeat(300000) }`, `{ rows: ['x'.repeat(300000)] }`]) {
      const large = await app.executeAsync(`const done = arguments[0];
        window.__quorvant.invoke('nope', ${args}).catch(done);`);
      assert.equal(large, 'Command nope not found', args);
    }
  });

  test('grants geolocation to its own pages only', async () => {
    const geo = `const done = arguments[0];
      navigator.geolocation.getCurrentPosition(() => done('located'), (e) => done(e.code), { timeout: 3000 });`;
    assert.notEqual(await app.executeAsync(geo), 1, 'not refused on the local origin');
    await app.navigate('data:text/html,<p>elsewhere</p>');
    assert.equal(await app.executeAsync(geo), 1, 'PERMISSION_DENIED elsewhere');
    await app.navigate('quorvant://localhost/');
    await app.waitForBridge();
  });

  test('refuses calls that do not come from the bridge of a local page', async () => {
    const refused = { ok: false, value: "Command upload_file is only available to the application's own pages" };
    const forms = ['', `, keys: ['path'], texts: [['x'.repeat(100000)]]`, `, ahead: 'f1', text: 'x'.repeat(100000)`,
      `, keys: ['path'], ahead: 'f1', counts: [1]`];
    for (const texts of forms) {
      const forged = await app.executeAsync(`const done = arguments[0];
        window.webkit.messageHandlers.quorvant.postMessage({ t: 'guess', name: 'upload_file', json: '{}'${texts} })
          .then((t) => done(JSON.parse(t)), (e) => done(String(e)));`);
      assert.deepEqual(forged, refused, `forged${texts}`);
    }
    const posted = await app.executeAsync(`const done = arguments[0];
      fetch('/__ipc/upload_file', { method: 'POST', body: '{}', headers: { 'X-Quorvant-Token': 'guess' } })
        .then((r) => r.json()).then(done, (e) => done(String(e)));`);
    assert.deepEqual(posted, { ok: false, value: "Command upload_file is only available to the application's own pages" });

    await app.navigate('data:text/html,<title>elsewhere</title><p>elsewhere</p>');
    // On a loaded machine the answer to navigate can come before the new page is there.
    await app.waitFor(`return location.protocol === 'data:' && document.readyState === 'complete'`);
    const elsewhere = await app.executeAsync(`const done = arguments[0];
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvant;
      if (!h) return done({ bridge: !!window.__quorvant, handler: false });
      const forms = [{ keys: ['path'], texts: [['x'.repeat(100000)]] }, { ahead: 'e1', text: 'x'.repeat(100000) },
        { keys: ['path'], ahead: 'e1', counts: [1] }];
      Promise.all(forms.map((form) => h.postMessage({ t: 'guess', name: 'upload_file', json: '{}', ...form }).then(JSON.parse)))
        .then((replies) => done({ bridge: !!window.__quorvant, replies }), (e) => done(String(e)));`);
    assert.equal(elsewhere.bridge, false, 'no bridge on other pages');
    for (const reply of elsewhere.replies ?? []) assert.deepEqual(reply, refused);
    await app.navigate('quorvant://localhost/');
    await app.waitForBridge();
  });

  test('Ctrl with the mouse wheel or plus and minus leaves the zoom', async () => {
    const probe = `return { w: window.innerWidth, dpr: window.devicePixelRatio, scale: window.visualViewport ? visualViewport.scale : 1,
      wheels: window.__wheels || 0, ctrlWheels: window.__ctrlWheels || 0 }`;
    await app.execute(`window.__wheels = 0; window.__ctrlWheels = 0;
      addEventListener('wheel', (e) => { window.__wheels++; if (e.ctrlKey) window.__ctrlWheels++; }, { passive: true });`);
    const before = await app.execute(probe);
    // Real X input, as a user's mouse and keyboard make it.
    // The first notch may come before a busy window has taken the pointer's entry: try again.
    for (let tries = 0; tries < 10; tries++) {
      await app.xwindow('wheel', 'down', '1');
      const arrived = await app.waitFor('return window.__wheels >= 1', { timeout: 2000 }).then(() => true, () => false);
      if (arrived) break;
    }
    const plain = await app.execute(probe);
    await app.xwindow('wheel', 'ctrl', 'up', '3');
    await app.xwindow('wheel', 'ctrl', 'down', '2');
    await app.xwindow('keys', 'plus', 'equal', 'minus', 'KP_Add', 'KP_Subtract', '0');
    await sleep(300);
    const after = await app.execute(probe);
    assert.equal(after.w, before.w);
    assert.equal(after.dpr, before.dpr);
    assert.equal(after.scale, before.scale);
    assert.equal(after.ctrlWheels, 0, 'Ctrl with the wheel never reaches the page');
    assert.equal(after.wheels, plain.wheels, 'the Ctrl wheel was swallowed, not delivered without Ctrl');
    assert.ok(plain.wheels >= 1, 'a plain wheel reaches the page');
  });

  test('shows the page (screenshot)', async () => {
    const file = await app.screenshot('shell-window');
    assert.ok(file.endsWith('.png'));
  });
});

describe('page storage', () => {
  test('localStorage and IndexedDB written in one run are there in the next', async () => {
    const dirs = makeDirs('storage');
    try {
      const first = await launch({ dirs });
      try {
        const written = await first.executeAsync(`const done = arguments[0];
          localStorage.setItem('autoLogin', 'true');
          const open = indexedDB.open('app_storage', 1);
          open.onupgradeneeded = () => open.result.createObjectStore('key_value');
          open.onerror = () => done('open failed');
          open.onsuccess = () => {
            const tx = open.result.transaction('key_value', 'readwrite');
            tx.objectStore('key_value').put({ uid: 7 }, 'userInfo');
            tx.oncomplete = () => { open.result.close(); done('written'); };
            tx.onerror = () => done('write failed');
          };`);
        assert.equal(written, 'written');
        await sleep(1500); // localStorage is written back on a short timer
      } finally {
        await first.close();
      }
      // The web view keeps its storage in folders of its own, beside the application's
      // folder that the page's file operations may reach.
      assert.ok(fs.existsSync(path.join(dirs.data, 'com.varnel.app-webview')));
      assert.ok(fs.existsSync(path.join(dirs.cache, 'com.varnel.app-webview')));
      assert.equal(fs.existsSync(path.join(dirs.data, 'com.varnel.app/webview')), false);
      assert.equal(fs.existsSync(path.join(dirs.cache, 'com.varnel.app')), false);
      const second = await launch({ dirs });
      try {
        const read = await second.executeAsync(`const done = arguments[0];
          const auto = localStorage.getItem('autoLogin');
          const open = indexedDB.open('app_storage', 1);
          open.onerror = () => done({ auto, error: 'open failed' });
          open.onsuccess = () => {
            const db = open.result;
            if (!db.objectStoreNames.contains('key_value')) return done({ auto, stored: null });
            const get = db.transaction('key_value').objectStore('key_value').get('userInfo');
            get.onsuccess = () => done({ auto, stored: get.result ?? null });
          };`);
        assert.deepEqual(read, { auto: 'true', stored: { uid: 7 } });
      } finally {
        await second.close();
      }
    } finally {
      removeDirs(dirs);
    }
  });
});

describe('the shipped program', () => {
  let display;
  before(async () => {
    display = await startDisplay();
  });
  after(async () => {
    await display?.stop();
  });

  test('takes no arguments, opens its window, and exits 0 when the window is closed', async () => {
    // The test hook of the automation build means nothing to the shipped program.
    const run = runShipped({ display, env: { QUORVANT_TEST_FAIL_CONTEXT: '1' }, args: ['--automation'] });
    try {
      const info = await waitForWindow(display);
      assert.deepEqual([info.width, info.height], [1200, 800]);
      await sleep(1500);
      await closeWindow(display);
      const end = await Promise.race([run.exited, sleep(15000).then(() => null)]);
      assert.ok(end, `the process ended after the window was closed (stderr: ${run.child.exitCode} ${await Promise.race([run.exited.then((e) => e.stderr), sleep(10).then(() => 'still running')])})`);
      assert.equal(end.code, 0, end.stderr);
    } finally {
      await run.stop();
      removeDirs(run.dirs);
    }
  });

  test('without a display it exits 101 saying that running the application failed', async () => {
    const run = runShipped({ display: '' });
    try {
      const end = await Promise.race([run.exited, sleep(15000).then(() => null)]);
      assert.ok(end, 'the process ended');
      assert.equal(end.code, 101);
      assert.match(end.stderr, /^error while running application: /m);
    } finally {
      await run.stop();
      removeDirs(run.dirs);
    }
  });

  test('a failing context construction exits 101 with its report before any window', async () => {
    const run = runShipped({ display, binary: appPaths.automation, env: { QUORVANT_TEST_FAIL_CONTEXT: '1' } });
    let sawWindow = false;
    const watching = (async () => {
      while (run.child.exitCode === null && run.child.signalCode === null) {
        try {
          const titles = await xwindow(display, 'list');
          if (titles.includes('Quorvant')) sawWindow = true;
        } catch {
          // the display is busy; look again
        }
        await sleep(50);
      }
    })();
    try {
      const end = await Promise.race([run.exited, sleep(15000).then(() => null)]);
      assert.ok(end, 'the process ended');
      assert.equal(end.code, 101);
      assert.match(end.stderr, /the generated application context failed during its creation/);
      await watching;
      assert.equal(sawWindow, false);
    } finally {
      await run.stop();
      removeDirs(run.dirs);
    }
  });
});
