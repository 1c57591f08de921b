// Load on the back end and the document database gateway, as a busy morning brings it:
// CLIENTS members sign in by SMS, then list the roster and replicate a database over and
// over for SECONDS, while SLOW clients per service hold connections open by dripping a
// byte a second, and a probe asks /healthz every 20 ms throughout.
import net from 'node:net';
import { Worker } from 'node:worker_threads';
import { createRequire } from 'node:module';
import { startServices } from '../../tests/lib/services.mjs';
import { api, signIn } from '../../services/backend/test/backend.mjs';

const require = createRequire(import.meta.url);
const PouchDB = require('../../services/docdb/node_modules/pouchdb-node').plugin(require('../../services/docdb/node_modules/pouchdb-adapter-memory'));

const CLIENTS = Number(process.env.CLIENTS ?? 50);
const SLOW = Number(process.env.SLOW ?? 20);
const SECONDS = Number(process.env.SECONDS ?? 15);

const percentile = (list, p) => {
  if (!list.length) return NaN;
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const figures = (name, list) =>
  `${name}: ${list.length} requests, p50 ${percentile(list, 50).toFixed(1)} ms, p99 ${percentile(list, 99).toFixed(1)} ms, max ${Math.max(...list).toFixed(1)} ms`;

const errors = [];
async function timed(list, fn) {
  const started = performance.now();
  try {
    const r = await fn();
    list.push(performance.now() - started);
    return r;
  } catch (e) {
    errors.push(e.cause?.code || e.message);
    return { status: 0 };
  }
}

// Connections that send a request line and then one header byte a second.
function slowClients(url, n) {
  const { hostname, port } = new URL(url);
  const sockets = [];
  for (let i = 0; i < n; i++) {
    const s = net.connect(Number(port), hostname);
    s.on('error', () => {});
    s.on('close', () => { s.gone = true; });
    s.write('POST /v1/feedback HTTP/1.1\r\nHost: x\r\nX-Slow: ');
    sockets.push(s);
  }
  const timer = setInterval(() => sockets.forEach((s) => s.gone || s.write('a')), 1000);
  return {
    stillOpen: () => sockets.filter((s) => !s.gone).length,
    stop() { clearInterval(timer); sockets.forEach((s) => s.destroy()); },
  };
}

const services = await startServices();
const b = { url: services.backendUrl, publicKey: services.publicKey };
try {
  // Members to sign in, one phone each.
  const admin = await signIn(b, '13800000001');
  const phones = [];
  for (let i = 0; i < CLIENTS; i++) {
    const phone = '1351000' + String(i).padStart(4, '0');
    const r = await api(b, 'POST', '/company/user', { token: admin.token, body: { name: '压测' + i, phone } });
    if (r.status !== 200) throw new Error('could not add ' + phone + ': ' + r.text);
    phones.push(phone);
  }

  const slow = [slowClients(services.backendUrl, SLOW), slowClients(services.documentDatabaseUrl, SLOW)];
  const health = [], roster = [], signins = [];
  let requests = 0, failures = 0, replications = 0;
  const end = Date.now() + SECONDS * 1000;

  // The probe runs on a thread of its own, so that the clients' work on this thread does
  // not count as the service's latency.
  const probe = new Promise((resolve, reject) => {
    const w = new Worker(new URL('./probe.mjs', import.meta.url), { workerData: { url: services.backendUrl + '/healthz', until: end } });
    w.once('message', (m) => { health.push(...m.ok); failures += m.failed; resolve(); });
    w.once('error', reject);
  });

  const t0 = performance.now();
  const client = async (phone, i) => {
    const session = await timed(signins, () => signIn(b, phone));
    requests += 3;
    if (!session.token) return;
    const remote = new PouchDB(services.documentDatabaseUrl + 'varnel_projectgeojson', {
      fetch: (url, opts) => { opts.headers.set('Authorization', session.token); return PouchDB.fetch(url, opts); },
    });
    const local = new PouchDB(`bench-${i}-${Date.now()}`, { adapter: 'memory' });
    let n = 0;
    try {
      while (Date.now() < end) {
        const r = await timed(roster, () => api(b, 'GET', '/company/user', { token: session.token }));
        requests++;
        if (r.status !== 200) failures++;
        await local.put({ _id: `projectGeoJson_bench_${i}_${n++}`, geoJson: { type: 'FeatureCollection', features: [] } });
        const push = await local.replicate.to(remote);
        const pull = await local.replicate.from(remote, { batch_size: 100 });
        if (!push.ok || !pull.ok) failures++;
        replications++;
      }
    } catch (e) {
      errors.push(e.message);
    } finally {
      await Promise.allSettled([local.destroy(), remote.close()]);
    }
  };
  await Promise.all(phones.map(client));
  await probe;
  const seconds = (performance.now() - t0) / 1000;
  const open = slow.map((s) => s.stillOpen());
  slow.forEach((s) => s.stop());

  console.log(`${CLIENTS} clients, ${SLOW} slow clients on each service, ${SECONDS} s`);
  console.log(`back end: ${(requests / seconds).toFixed(0)} requests/s (sign-in and roster), ${failures} failures`);
  console.log(`replication rounds (push + pull): ${replications}, ${(replications / seconds).toFixed(1)}/s`);
  console.log(figures('sign-in (code and login)', signins));
  console.log(figures('/company/user', roster));
  console.log(figures('/healthz', health));
  console.log(`slow clients still connected at the end: back end ${open[0]}, gateway ${open[1]}`);
  if (errors.length) console.log(`errors: ${errors.length} (${[...new Set(errors)].slice(0, 5).join(', ')})`);
  console.log(`/healthz p99 under 50 ms: ${percentile(health, 99) < 50 ? 'yes' : 'NO'}`);
} finally {
  await services.cleanup();
}
