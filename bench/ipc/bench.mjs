// Figures for the page bridge and the local origin; see run.sh.
import fs from 'node:fs';
import path from 'node:path';

import { appPaths, launch } from '../../tests/e2e/lib/app.mjs';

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

const app = await launch({ name: 'bench' });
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

  const bigText = (mb, runs) =>
    app.executeAsync(
      `const [mb, runs, done] = arguments;
       const text = 'x'.repeat(mb * 1024 * 1024);
       (async () => {
         const times = [];
         for (let i = 0; i < runs; i++) {
           const t0 = performance.now();
           await window.__quorvant.invoke('is_debug', { szText: text }).catch(() => null);
           times.push(performance.now() - t0);
         }
         times.sort((a, b) => a - b);
         done(times[Math.floor(times.length / 2)]);
       })();`,
      mb,
      runs,
    );

  const bigBytes = (mb, runs) =>
    app.executeAsync(
      `const [mb, runs, done] = arguments;
       const bytes = new Uint8Array(mb * 1024 * 1024).fill(7);
       (async () => {
         const times = [];
         for (let i = 0; i < runs; i++) {
           const t0 = performance.now();
           await window.__quorvant.invoke('is_debug', bytes).catch(() => null);
           times.push(performance.now() - t0);
         }
         times.sort((a, b) => a - b);
         done(times[Math.floor(times.length / 2)]);
       })();`,
      mb,
      runs,
    );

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
  const rows = [
    ['is_debug round trips, one at a time (calls/s)', f(await rate('is_debug', 1000, 0))],
    ['is_debug round trips, 64 in flight (calls/s)', f(await rate('is_debug', 3000, 64))],
    [`${taskName} round trips, one at a time (calls/s)`, f(await rate(taskName, 1000, 0))],
    [`${taskName} round trips, 64 in flight (calls/s)`, f(await rate(taskName, 3000, 64))],
    ['1 MB text argument, round trip (ms, median of 9)', f(await bigText(1, 9))],
    ['20 MB text argument, round trip (ms, median of 5)', f(await bigText(20, 5))],
    ['20 MB byte body, round trip (ms, median of 5)', f(await bigBytes(20, 5))],
    [`serving ${largest.key} (${serve.size} bytes) (ms, median of 10)`, f(serve.median)],
  ];
  if (!probe.ok) rows.push(['note', 'get_app_version is not in the command table yet: the task figures are of an unknown name']);
  const width = Math.max(...rows.map((r) => r[0].length));
  for (const [k, v] of rows) console.log(`${k.padEnd(width)}  ${v}`);
} finally {
  await app.close();
}
