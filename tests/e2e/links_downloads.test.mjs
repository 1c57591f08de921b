// Links and downloads in the real window: external links go to the system's
// programs (here the automation build's recording launcher) while the view stays;
// plain links navigate; files the page saves land in the download folder, never
// replacing an earlier one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launch, makeDirs } from './lib/app.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, what, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

describe('links and downloads', () => {
  let app;
  let launches;
  let server;
  let elsewhere;
  const launched = () =>
    fs.existsSync(launches)
      ? fs.readFileSync(launches, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
      : [];

  before(async () => {
    server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>elsewhere</title><p>elsewhere</p>');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    elsewhere = `http://127.0.0.1:${server.address().port}/page.html`;
    const dirs = makeDirs('links');
    launches = path.join(dirs.root, 'launches.jsonl');
    app = await launch({ dirs, keepDirs: false, env: { QUORVANT_LAUNCH_LOG: launches } });
  });
  after(async () => {
    await app?.close();
    server?.close();
  });

  // Puts a link into the page and returns its element.
  async function link(attributes, text = 'link') {
    await app.execute(
      `const [attributes, text] = arguments;
       document.getElementById('e2e-link')?.remove();
       const a = document.createElement('a');
       a.id = 'e2e-link';
       for (const [k, v] of Object.entries(attributes)) a.setAttribute(k, v);
       a.textContent = text;
       Object.assign(a.style, { position: 'fixed', left: '20px', top: '20px', zIndex: 2147483647,
         background: 'white', padding: '10px', fontSize: '20px' });
       document.body.appendChild(a);`,
      attributes,
      text,
    );
    return app.find('#e2e-link');
  }

  test('a _blank link opens in the system browser while the view stays', async () => {
    const before = await app.url();
    await app.click(await link({ href: 'https://example.com/docs/a?b=c', target: '_blank' }));
    const calls = await until(() => launched().length > 0 && launched(), 'the launcher');
    assert.deepEqual(calls, [{ action: 'open_uri', target: 'https://example.com/docs/a?b=c' }]);
    assert.equal(await app.url(), before);

    await app.click(await link({ href: 'mailto:survey@example.com', target: '_blank' }));
    await until(() => launched().length === 2, 'the second launch');
    assert.deepEqual(launched()[1], { action: 'open_uri', target: 'mailto:survey@example.com' });
    assert.equal(await app.url(), before);
  });

  const ctrlClick = async (el) => {
    await app.actions([
      { type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE009' }] },
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pause', duration: 0 },
          { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': el }, x: 0, y: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    await app.actions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyUp', value: '\uE009' }] }]);
  };

  test('a Ctrl-click on a link to another origin goes to the opener', async () => {
    const before = await app.url();
    const el = await link({ href: 'https://example.org/manual' });
    const count = launched().length;
    await ctrlClick(el);
    await until(() => launched().length > count, 'the opener');
    assert.deepEqual(launched().at(-1), { action: 'open_uri', target: 'https://example.org/manual' });
    assert.equal(await app.url(), before);
  });

  test("the page's own handler that keeps a link in the view wins", async () => {
    const before = await app.url();
    const count = launched().length;
    const handled = async (attributes) => {
      const el = await link(attributes);
      await app.execute(`const a = document.getElementById('e2e-link');
        window.__e2eHandled = window.__e2eHandled || 0;
        a.addEventListener('click', (e) => { e.preventDefault(); window.__e2eHandled++; });`);
      return el;
    };
    await ctrlClick(await handled({ href: 'https://example.org/kept' }));
    await app.click(await handled({ href: 'https://example.org/kept-too', target: '_blank' }));
    await sleep(700);
    assert.equal(await app.execute('return window.__e2eHandled'), 2);
    assert.equal(launched().length, count, 'nothing launched');
    assert.equal(await app.url(), before);
  });

  test('the installer in the cache folder opens with the default program', async () => {
    await app.invoke('plugin:fs|mkdir', { path: 'updates', options: { baseDir: 'AppCache', recursive: true } });
    await app.invoke('plugin:fs|write_file', {
      path: 'updates/Setup.EXE',
      data: Buffer.from('MZ').toString('base64'),
      options: { baseDir: 'AppCache' },
    });
    const folder = await app.invoke('plugin:path|resolve_directory', { directory: 'AppCache' });
    assert.equal(folder, path.join(app.dirs.data, 'com.varnel.app'));
    const installer = await app.invoke('plugin:path|join', { paths: [folder, 'updates', 'Setup.EXE'] });
    await app.invoke('plugin:opener|open_path', { path: installer });
    assert.deepEqual(launched().at(-1), { action: 'open_uri', target: 'file://' + installer });
    const refused = await app.invokeRaw('plugin:opener|open_path', { path: installer, with: 'wine' });
    assert.deepEqual(refused, { ok: false, value: `Not allowed to open path ${installer} with wine` });
  });

  test('files the page saves land in the download folder, the second beside the first', async () => {
    const save = (name, text) =>
      app.executeAsync(
        `const [name, text, done] = arguments;
         const seen = (e) => {
           if (e.detail.state === 'started') return;
           window.removeEventListener('quorvant-download', seen);
           done(e.detail);
         };
         window.addEventListener('quorvant-download', seen);
         const a = document.createElement('a');
         a.href = URL.createObjectURL(new Blob([text], { type: 'application/octet-stream' }));
         a.download = name;
         document.body.appendChild(a);
         a.click();
         a.remove();`,
        name,
        text,
      );
    const downloads = path.join(app.dirs.home, 'Downloads');
    const first = await save('宗地基本信息表.xlsx', 'first');
    assert.deepEqual(first, {
      state: 'finished',
      fileName: '宗地基本信息表.xlsx',
      path: path.join(downloads, '宗地基本信息表.xlsx'),
    });
    const second = await save('宗地基本信息表.xlsx', 'second');
    assert.equal(second.fileName, '宗地基本信息表 (1).xlsx');
    assert.equal(fs.readFileSync(path.join(downloads, '宗地基本信息表.xlsx'), 'utf8'), 'first');
    assert.equal(fs.readFileSync(path.join(downloads, '宗地基本信息表 (1).xlsx'), 'utf8'), 'second');
  });

  test('several files saved at once all arrive', async () => {
    const names = await app.executeAsync(`const done = arguments[0];
      const finished = [];
      window.addEventListener('quorvant-download', (e) => {
        if (e.detail.state !== 'finished') return;
        finished.push(e.detail.fileName);
        if (finished.length === 3) done(finished.sort());
      });
      for (const n of ['a', 'b', 'c']) {
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob([n]));
        a.download = 'export_' + n + '.png';
        document.body.appendChild(a);
        a.click();
        a.remove();
      }`);
    assert.deepEqual(names, ['export_a.png', 'export_b.png', 'export_c.png']);
  });

  test('the page knows whether the network is there', async () => {
    // The web engine follows the system's network monitor; this machine is online.
    assert.equal(await app.execute('return navigator.onLine'), true);
  });

  test('a plain link navigates the view', async () => {
    const count = launched().length;
    await app.click(await link({ href: elsewhere }));
    await until(async () => (await app.url()) === elsewhere, 'the navigation');
    assert.equal(launched().length, count);
  });
});
