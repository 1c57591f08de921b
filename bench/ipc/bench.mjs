// Figures for the page bridge and the local origin; see run.sh.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { appPaths, launch, makeDirs, withoutPageExtension } from '../../tests/e2e/lib/app.mjs';

function largestWebFile() {
  const root = path.join(appPaths.top, 'build');
  if (!fs.existsSync(root)) return { key: '/index.html', size: null };
  let best = { key: '/index.html', size: -1 };
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else {
        const size = fs.statSync(p).size;
        if (size > best.size) best = { key: '/' + path.relative(root, p).split(path.sep).join('/'), size };
      }
    }
  };
  walk(root);
  return best;
}

// A loopback HTTP server the page can reach: answers every POST with a small JSON
// text once the body is in, and GET /version as get_app_version would.
const server = http.createServer((req, res) => {
  const headers = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Content-Type': 'application/json' };
  if (req.method === 'OPTIONS') return res.writeHead(204, headers).end();
  let size = 0;
  req.on('data', (d) => (size += d.length));
  req.on('end', () => res.writeHead(200, headers).end(req.method === 'POST' ? String(size) : '{"version":"1.1.3","build":"1"}'));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const loopback = `http://127.0.0.1:${server.address().port}`;

let app = await launch({ name: 'bench' });
const withChannel = app;
try {
  const probe = await app.invokeRaw('get_app_version', {});
  const taskName = probe.ok ? 'get_app_version' : 'nope';

  const rate = (name, n, parallel) =>
    app.executeAsync(
      `const [name, n, parallel, done] = arguments;
       const q = window.__quorvant;
       const call = () => q.invoke(name, {}).catch(() => null);
       (async () => {
         for (let i = 0; i < 50; i++) await call();  // warm up
         const t0 = performance.now();
         if (parallel) {
           for (let i = 0; i < n; i += parallel) await Promise.all(Array.from({ length: Math.min(parallel, n - i) }, call));
         } else {
           for (let i = 0; i < n; i++) await call();
         }
         done((n * 1000) / (performance.now() - t0));
       })();`,
      name,
      n,
      parallel,
    );

  // Median time (ms) over `runs` runs of the page expression `call`, after `setup`.
  // The page's clock counts whole milliseconds, so a run of a short call is a
  // batch of `batch` calls, timed together.
  const median = (setup, call, runs, batch = 1) =>
    app.executeAsync(
      `const [runs, url, batch, done] = arguments;
       ${setup}
       (async () => {
         const times = [];
         for (let i = 0; i < runs; i++) {
           const t0 = performance.now();
           for (let j = 0; j < batch; j++) await (${call});
           times.push((performance.now() - t0) / batch);
         }
         times.sort((a, b) => a - b);
         done(times[Math.floor(times.length / 2)]);
       })();`,
      runs,
      loopback,
      batch,
    );
  const batchOf = (mb) => (mb < 5 ? 10 : 1);
  const bigText = (mb, runs) =>
    median(`const text = 'x'.repeat(${mb} * 1024 * 1024);`,
      `window.__quorvant.invoke('is_debug', { szText: text }).catch(() => null)`, runs, batchOf(mb));
  // The same text inside an array: the bridge posts it as JSON (the path a long
  // text member took before it went beside the JSON through the message channel).
  const bigTextPosted = (mb, runs) =>
    median(`const text = 'x'.repeat(${mb} * 1024 * 1024);`,
      `window.__quorvant.invoke('is_debug', { rows: [text] }).catch(() => null)`, runs, batchOf(mb));
  const bigBytes = (mb, runs) =>
    median(`const bytes = new Uint8Array(${mb} * 1024 * 1024).fill(7);`,
      `window.__quorvant.invoke('is_debug', bytes).catch(() => null)`, runs);
  // The same text posted to the local origin at a path the shell answers without
  // reading the body: what the web view itself spends carrying it to the shell.
  const schemeText = (mb, runs) =>
    median(`const text = JSON.stringify({ szText: 'x'.repeat(${mb} * 1024 * 1024) });`,
      `fetch('/favicon.png?bench=' + Math.random(), { method: 'POST', body: text, cache: 'no-store' }).then((r) => r.arrayBuffer())`, runs, batchOf(mb));
  // The same text put in the message channel with a token the shell refuses before it
  // reads the text: what the web view itself spends carrying it to the shell.
  const channelText = (mb, runs) =>
    median(`const text = 'x'.repeat(${mb} * 1024 * 1024);`,
      `window.webkit.messageHandlers.quorvant.postMessage({ t: 'refused', name: 'is_debug', json: '{}', keys: ['szText'], texts: [[text]] })`,
      runs, batchOf(mb));
  // The same text posted to a loopback server from the same page.
  const fetchText = (mb, runs) =>
    median(`const text = JSON.stringify({ szText: 'x'.repeat(${mb} * 1024 * 1024) });`,
      `fetch(url + '/echo', { method: 'POST', body: text, headers: { 'Content-Type': 'application/json' } }).then((r) => r.text())`, runs, batchOf(mb));

  // Round trip (ms) of a command against a fetch of the same answer. The web
  // view's clock counts whole milliseconds, so each figure is the median over 15
  // batches of 100 calls of a batch's time per call.
  const taskVersusFetch = () =>
    app.executeAsync(
      `const [name, url, done] = arguments;
       const perCall = async (f) => {
         for (let i = 0; i < 50; i++) await f();
         const batches = [];
         for (let b = 0; b < 15; b++) {
           const t0 = performance.now();
           for (let i = 0; i < 100; i++) await f();
           batches.push((performance.now() - t0) / 100);
         }
         batches.sort((a, b) => a - b);
         return batches[7];
       };
       (async () => done({
         task: await perCall(() => window.__quorvant.invoke(name, {}).catch(() => null)),
         fetch: await perCall(() => fetch(url + '/version').then((r) => r.json())),
         refused: await perCall(() => window.webkit.messageHandlers.quorvant.postMessage({ t: 'refused', name, json: '{}' })),
       }))();`,
      taskName,
      loopback,
    );

  // The main thread's longest stall while `work` runs in the page: the longest
  // round trip of a call answered on the main thread (plugin:app|name), polled
  // back to back meanwhile.
  const stallDuring = (work, setup = '') =>
    app.executeAsync(
      `const [done] = arguments;
       const q = window.__quorvant;
       (async () => {
         ${setup}
         // Until the page has settled after the setup (its collector runs once
         // after a large allocation and holds the page, not the shell).
         for (const t1 = performance.now(); performance.now() - t1 < 3000;) {
           const t0 = performance.now();
           await q.invoke('plugin:app|name', {}).catch(() => 0);
           if (performance.now() - t0 < 20) break;
         }
         let running = true, longest = 0, pings = 0, failed = null;
         const ping = (async () => {
           while (running) {
             const t0 = performance.now();
             await q.invoke('plugin:app|name', {}).catch((e) => (failed = String(e)));
             longest = Math.max(longest, performance.now() - t0);
             pings++;
           }
         })();
         const t0 = performance.now();
         const error = await (async () => { ${work} })().then(() => null, (e) => String(e));
         const took = performance.now() - t0;
         running = false;
         await ping;
         done({ longest, pings, took, error, failed });
       })();`,
    );
  const attackWork = `
    const inCache = { baseDir: 'AppCache' };
    const long = 'a/'.repeat(30000);
    const deep = '['.repeat(600) + ']'.repeat(600);
    for (let i = 0; i < 20; i++) {
      await Promise.all([
        q.invoke('plugin:fs|exists', { path: long, options: inCache }).catch(() => 0),
        q.invoke('plugin:fs|exists', { path: 'a/'.repeat(1500), options: inCache }).catch(() => 0),
        q.invoke('plugin:opener|open_path', { path: '/' + long }).catch(() => 0),
        q.invoke('plugin:opener|reveal_item_in_dir', { paths: Array(64).fill('/tmp/nothing/x') }).catch(() => 0),
        q.invoke('plugin:fs|read_file', { path: '../x', options: inCache }).catch(() => 0),
        q.invoke('get_app_version', { deep: JSON.parse(deep) }).catch(() => 0),
        q.invoke('plugin:fs|watch', { paths: Array(64).fill(''), options: inCache }).then((rid) => q.invoke('plugin:fs|unwatch', { rid })).catch(() => 0),
      ]);
    }`;
  // The 200 MB are made (and their pages touched) before the pings start.
  const bigWriteSetup = `
    const header = new TextEncoder().encode(JSON.stringify({ path: 'bench-200mb.bin', options: { baseDir: 'AppCache' } }));
    const body = new Uint8Array(4 + header.length + 200 * 1024 * 1024);
    new DataView(body.buffer).setUint32(0, header.length, true);
    body.set(header, 4);
    body.fill(7, 4 + header.length);`;
  const bigWriteWork = `
    await q.invoke('plugin:fs|write_file', body);
    await q.invoke('plugin:fs|remove', { path: 'bench-200mb.bin', options: { baseDir: 'AppCache' } });`;

  const largest = largestWebFile();
  const serve = await app.executeAsync(
    `const [key, done] = arguments;
     (async () => {
       const times = [];
       let size = 0;
       for (let i = 0; i < 10; i++) {
         const t0 = performance.now();
         const r = await fetch(key + '?run=' + i, { cache: 'no-store' });
         size = (await r.arrayBuffer()).byteLength;
         times.push(performance.now() - t0);
       }
       times.sort((a, b) => a - b);
       done({ median: times[5], size });
     })();`,
    largest.key,
  );

  const f = (x) => (x >= 100 ? x.toFixed(0) : x.toFixed(2));
  const attack = await stallDuring(attackWork);
  const bigWrite = await stallDuring(bigWriteWork, bigWriteSetup);
  // The same pings with nothing else running: what the machine's load alone gives.
  const idle = await stallDuring(`await new Promise((r) => setTimeout(r, 5000));`);
  const text20Calls = await stallDuring(`for (let i = 0; i < 3; i++) await q.invoke('is_debug', { szText: text });`,
    `const text = 'x'.repeat(20 * 1024 * 1024);`);
  const posted20Calls = await stallDuring(`for (let i = 0; i < 3; i++) await q.invoke('is_debug', { rows: [text] });`,
    `const text = 'x'.repeat(20 * 1024 * 1024);`);
  const text1 = await bigText(1, 9), fetch1 = await fetchText(1, 9);
  const text20 = await bigText(20, 5), fetch20 = await fetchText(20, 5);
  const scheme1 = await schemeText(1, 9), scheme20 = await schemeText(20, 5);
  const channel1 = await channelText(1, 9), channel20 = await channelText(20, 5);
  const posted1 = await bigTextPosted(1, 9), posted20 = await bigTextPosted(20, 5);
  const task = await taskVersusFetch();
  // The same calls without the page extension (the web view's message channel and
  // posted bodies), measured in this run beside the page channel's.
  const webViewRoute = {};
  {
    const dirs = makeDirs('bench-webview');
    app = await launch({ name: 'bench-webview', dirs, keepDirs: false, binary: withoutPageExtension(dirs) });
    try {
      Object.assign(webViewRoute, {
        text1: await bigText(1, 9), fetch1: await fetchText(1, 9), text20: await bigText(20, 5), fetch20: await fetchText(20, 5),
        stall20: await stallDuring(`for (let i = 0; i < 3; i++) await q.invoke('is_debug', { szText: text });`,
          `const text = 'x'.repeat(20 * 1024 * 1024);`),
        task: await taskVersusFetch(),
        bigWrite: await stallDuring(bigWriteWork, bigWriteSetup),
      });
    } finally {
      await app.close();
      app = withChannel;
    }
  }
  const ratio = (a, b) => (a / b).toFixed(2);
  // The third column: the same figure through the web view's channels, measured in
  // this run where one was taken; else the last session's, at load 0.8-2.5.
  const rows = [
    [`longest main-thread stall during the attack table (ms; ${attack.pings} pings in ${f(attack.took)} ms; target <= 50)`, f(attack.longest), '9-24, 1108-1196 on a fresh launch'],
    [`longest round trip during a 200 MB write of a byte body (ms; the write took ${f(bigWrite.took)} ms; target <= 50)`, f(bigWrite.longest),
      `${f(webViewRoute.bigWrite.longest)} (the write took ${f(webViewRoute.bigWrite.took)} ms)`],
    [`longest round trip with nothing else running (ms; ${idle.pings} pings in 5 s; the machine's noise)`, f(idle.longest), ''],
    [`longest round trip during three 20 MB text arguments (ms; they took ${f(text20Calls.took)} ms; target <= 50)`, f(text20Calls.longest), f(webViewRoute.stall20.longest)],
    [`the same with the texts inside an array, posted as JSON (ms; they took ${f(posted20Calls.took)} ms)`, f(posted20Calls.longest), ''],
    ['1 MB text argument against a fetch POST of it (ms, ms, ratio; target <= 0.5)', `${f(text1)}  ${f(fetch1)}  ${ratio(text1, fetch1)}`,
      `${f(webViewRoute.text1)}  ${f(webViewRoute.fetch1)}  ${ratio(webViewRoute.text1, webViewRoute.fetch1)}`],
    ['20 MB text argument against a fetch POST of it (ms, ms, ratio; target <= 0.5)', `${f(text20)}  ${f(fetch20)}  ${ratio(text20, fetch20)}`,
      `${f(webViewRoute.text20)}  ${f(webViewRoute.fetch20)}  ${ratio(webViewRoute.text20, webViewRoute.fetch20)}`],
    ['1 MB and 20 MB texts in one message the shell refuses unread (ms, ms; the web view\'s own share of a text member)', `${f(channel1)}  ${f(channel20)}`, ''],
    ['1 MB and 20 MB texts inside an array, posted as JSON (ms, ms)', `${f(posted1)}  ${f(posted20)}`, ''],
    ['1 MB and 20 MB texts posted to the local origin, bodies unread (ms, ms; the web view\'s own share of a posted text)', `${f(scheme1)}  ${f(scheme20)}`, ''],
    [`${taskName} against a fetch of the same answer (ms, ms, ratio; target <= 0.25)`, `${f(task.task)}  ${f(task.fetch)}  ${ratio(task.task, task.fetch)}`,
      `${f(webViewRoute.task.task)}  ${f(webViewRoute.task.fetch)}  ${ratio(webViewRoute.task.task, webViewRoute.task.fetch)}`],
    ['a call the shell refuses at once, against the same fetch (ms, ratio; the web view\'s own round trip)', `${f(task.refused)}  ${(task.refused / task.fetch).toFixed(2)}`, ''],
    ['is_debug round trips, one at a time (calls/s)', f(await rate('is_debug', 1000, 0))],
    ['is_debug round trips, 64 in flight (calls/s)', f(await rate('is_debug', 3000, 64))],
    [`${taskName} round trips, one at a time (calls/s)`, f(await rate(taskName, 1000, 0))],
    [`${taskName} round trips, 64 in flight (calls/s)`, f(await rate(taskName, 3000, 64))],
    ['1 MB text argument, round trip (ms, median of 9 batches of 10)', f(await bigText(1, 9))],
    ['20 MB text argument, round trip (ms, median of 5)', f(await bigText(20, 5))],
    ['20 MB byte body, round trip (ms, median of 5)', f(await bigBytes(20, 5))],
    [`serving ${largest.key} (${serve.size} bytes) (ms, median of 10)`, f(serve.median)],
  ];
  if (!probe.ok) rows.push(['note', 'get_app_version is not in the command table yet: the task figures are of an unknown name']);
  rows.push(['load average at the end (1, 5, 15 min)', os.loadavg().map((l) => l.toFixed(1)).join('  ')]);
  const width = Math.max(...rows.map((r) => r[0].length));
  const valueWidth = Math.max('page channel'.length, ...rows.map((r) => r[1].length));
  console.log(`${''.padEnd(width)}  ${'page channel'.padEnd(valueWidth)}  web view's channels, or before`);
  for (const [k, v, before = ''] of rows) console.log(`${k.padEnd(width)}  ${v.padEnd(valueWidth)}  ${before}`.trimEnd());
} finally {
  await app.close();
  server.close();
}
