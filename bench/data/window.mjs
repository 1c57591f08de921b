// Figures of the local document store in the real web view (IndexedDB, encrypted):
// writing and paging 10,000 projects, replication of 1,000 records to the stand-in
// remote, and one live write with all ten databases replicating.
// BENCH_PROJECTS and BENCH_RECORDS change the sizes (10000 and 1000).
import { launch } from '../../tests/e2e/lib/app.mjs';
import { startStandIns } from '../../tests/e2e/lib/standins.mjs';
import { inPage } from '../../tests/e2e/lib/page.mjs';
import { openRoute } from '../../tests/e2e/lib/web.mjs';
import { until } from '../../tests/lib/poll.mjs';

const PROJECTS = Number(process.env.BENCH_PROJECTS ?? 10_000);
const RECORDS = Number(process.env.BENCH_RECORDS ?? 1_000);
const PHONE = '13800000003'; // 组长 王芳
const ms = (t0) => `${(performance.now() - t0).toFixed(0).padStart(7)} ms`;
const sleep = (t) => new Promise((r) => setTimeout(r, t));


const services = await startStandIns('bench-data');
let app;
try {
  app = await launch({ name: 'bench-data', settings: services.shellSettings });
  await openRoute(app, '/login');
  await app.waitFor('return !!window.__quorvantData', { timeout: 20000 });
  const { no } = await inPage(app, (phone) => window.__quorvantData.apiService.register.sendMsgCode(phone), PHONE);
  const code = await services.smsCode(PHONE);
  const session = await inPage(
    app,
    async (phone, smsCode, requestNo) => {
      const data = window.__quorvantData;
      const { token, ...user } = await data.apiService.login.login(phone, smsCode, requestNo);
      await data.authManager.setToken(token);
      await data.authManager.setUserInfo(user);
      return { token, uid: user.uid };
    },
    PHONE, code, no,
  );
  const remote = async (p) => {
    const r = await fetch(services.documentDatabasePlainUrl + p, { headers: { Authorization: session.token } });
    return r.json();
  };

  // Local only: the project database opened without replication, so that it does not
  // weigh on the figures (the DAO takes the instance already registered).
  console.log(`local store (web view, IndexedDB, encrypted), ${PROJECTS} projects`);
  await inPage(app, async () => {
    const store = window.__quorvantData.getLocalDatabase('project', false);
    await store.ensureDBConnection();
    await store.encryptionReady;
  });
  let t0 = performance.now();
  for (let from = 0; from < PROJECTS; from += 500) {
    // In slices, so that no one script outlives the driver's time limit.
    await inPage(
      app,
      async (start, end, uid) => {
        const { projectDao } = window.__quorvantData.daos;
        for (let i = start; i < end; i++) {
          await projectDao.createFromObject({ name: `项目${i}` + (i % 2 ? ' 林场' : ''), status: i % 3 ? 0 : 20, uids: [uid] });
        }
      },
      from, Math.min(PROJECTS, from + 500), session.uid,
    );
  }
  const writeMs = performance.now() - t0;
  console.log(`  write ${PROJECTS} projects one by one (createFromObject): ${ms(t0)}  (${(writeMs / PROJECTS).toFixed(2)} ms each)`);
  for (const [label, page, status] of [
    ['page 1, no search', 1, null],
    ['page 1, search "林场"', 1, undefined],
    ['page 100, search "林场"', 100, undefined],
    ['page 100, status 20 + search', 100, 20],
  ]) {
    t0 = performance.now();
    const found = await inPage(
      app,
      async (p, uid, st) => {
        const selector = st === null ? {} : { name: { $regex: /林场/i }, ...(st === undefined ? {} : { status: st }) };
        return (await window.__quorvantData.daos.projectDao.findByPage(p, 10, selector, uid)).length;
      },
      page, session.uid, status,
    );
    console.log(`  findByPage ${label.padEnd(30)} ${ms(t0)}  (${found} projects)`);
  }

  // Replication: records written locally, then the database opened with live sync,
  // until the remote holds them all.
  console.log(`replication to the stand-in remote (HTTP/2 front, gateway, back end on loopback), ${RECORDS} records`);
  await inPage(
    app,
    async (count) => {
      const local = window.__quorvantData.getLocalDatabase('obligee', false);
      await local.ensureDBConnection();
      await local.encryptionReady;
      const docs = Array.from({ length: count }, (_, i) => ({
        _id: `obligee_bench_${String(i).padStart(5, '0')}`,
        name: '权利人' + i,
        idNum: '5301021980010' + String(i).padStart(5, '0'),
        address: '云南省昆明市'.repeat(4),
      }));
      await local.bulkDocs(docs);
    },
    RECORDS,
  );
  t0 = performance.now();
  await inPage(app, () => {
    window.__quorvantData.getLocalDatabase('obligee').sync('obligee').catch(() => undefined);
  });
  await until('the push', async () => ((await remote('varnel_obligee')).doc_count ?? 0) >= RECORDS, 600_000, 50);
  console.log(`  push ${RECORDS} records (live sync started after the writes):   ${ms(t0)}`);

  // Live: all ten databases replicating (each holding a long poll), one more write.
  await inPage(app, () =>
    Promise.all(['project', 'obligee'].map((name) => window.__quorvantData.LocalDatabase.closeDatabase(name))),
  );
  await inPage(app, () => window.__quorvantData.projectService.init());
  await sleep(15000); // the key derivation of eleven databases, then the first round of replication
  t0 = performance.now();
  const id = await inPage(app, async () => {
    const local = window.__quorvantData.getLocalDatabase('audit');
    const r = await local.insert({ _id: 'audit_bench_live_' + Date.now(), note: 'live' });
    return r.id;
  });
  await until('the live push', async () => (await remote('varnel_audit/' + id))._id === id, 60_000, 50);
  console.log(`  one live write, ten databases replicating, until the remote holds it: ${ms(t0)}`);
} finally {
  await app?.close().catch(() => undefined);
  await services.close();
}
