// Figures of the local document store in the real web view (IndexedDB, encrypted),
// each beside the one of the session before (10,000 projects: the web view at load
// average about 10; 100,000: node with the memory adapter, the web view was not run):
// databases ready after sign-in, writes, the list pages and searches, a form read, a
// project opened, the index after a restart and built from nothing, where a full read
// of every project goes, replication of 1,000 records to the stand-in remote, and one
// live write with all ten databases replicating. The load average is printed beside.
// Times are taken inside the page, so the driver's round trip is not in them.
// BENCH_PROJECTS and BENCH_RECORDS change the sizes (10000 and 1000).
import { launch } from '../../tests/e2e/lib/app.mjs';
import { startStandIns } from '../../tests/e2e/lib/standins.mjs';
import { inPage } from '../../tests/e2e/lib/page.mjs';
import { openRoute } from '../../tests/e2e/lib/web.mjs';
import { until } from '../../tests/lib/poll.mjs';
import { loadavg } from 'node:os';

const PROJECTS = Number(process.env.BENCH_PROJECTS ?? 10_000);
const RECORDS = Number(process.env.BENCH_RECORDS ?? 1_000);
const ONE_BY_ONE = Math.min(PROJECTS, 500);
const SLICE = 1000;
const PHONE = '13800000003'; // 组长 王芳
const sleep = (t) => new Promise((r) => setTimeout(r, t));
// The session before's figures: [at 10,000 in the web view, at 100,000 in node].
const BEFORE = {
  ready: ['0.9 s (1.3-3 s at load 28)', '4.4 s (node)'],
  refresh: ['-', '-'],
  write: ['7.7 ms', '-'],
  first: ['412 ms', 'about 20 s (node)'],
  page: ['11-65 ms', '2-27 ms (node)'],
  search1: ['27 ms', '188 ms (node)'],
  search100: ['11 ms', '2-27 ms (node)'],
  statusSearch: ['15 ms', '2-27 ms (node)'],
  form: ['15 ms', '6 ms (node)'],
  map: ['-', '27 s built from nothing (node)'],
  opened: ['66 ms', '29 ms (node)'],
  reopened: ['352 ms', '1.3 s (node)'],
  rebuilt: ['2.0 s', '10.5 s (node)'],
};
const before = (key) => BEFORE[key][PROJECTS >= 100_000 ? 1 : 0];
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');
const show = (t) => (t >= 10_000 ? `${(t / 1000).toFixed(1)} s` : `${t.toFixed(t < 10 ? 1 : 0)} ms`).padStart(9);

const services = await startStandIns('bench-data');
let app;
try {
  app = await launch({ name: 'bench-data', settings: services.shellSettings });
  await openRoute(app, '/login');
  await app.waitFor('return !!window.__quorvantData', { timeout: 20000 });

  // Runs fn in the page and answers [its time in the page, its value].
  const timed = (fn, ...args) =>
    app.execute(
      `const t0 = performance.now();
       return Promise.resolve((${fn.toString()}).apply(null, arguments)).then((value) => [performance.now() - t0, value]);`,
      ...args,
    );
  const figure = async (label, before, fn, ...args) => {
    const [t, value] = await timed(fn, ...args);
    console.log(`  ${label.padEnd(48)} ${show(t)}   (before: ${before})${typeof value === 'number' ? `  ${value}` : ''}   [load ${load()}]`);
    return value;
  };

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

  console.log(`web view, IndexedDB, encrypted, ${PROJECTS} projects; load average ${load()}`);
  await figure('sign-in to all eleven databases ready', before('ready'), async () => {
    const data = window.__quorvantData;
    data.projectService.init();
    await Promise.all([...data.LocalDatabase.instances.values()].map((db) => db.encryptionReady));
  });
  const FORMS = ['project', 'obligee', 'projectinfo', 'obligor', 'registration', 'forest', 'grass', 'audit', 'projectgeojson'];
  await figure('token refresh: all databases ready again', before('refresh'), async () => {
    const data = window.__quorvantData;
    data.projectService.cleanup();
    await data.LocalDatabase.cleanup();
    data.projectService.init();
    await Promise.all([...data.LocalDatabase.instances.values()].map((db) => db.encryptionReady));
  });
  // The figures below are local only: replication off, so that it does not weigh on them.
  await inPage(app, async (names) => {
    const data = window.__quorvantData;
    data.projectService.cleanup();
    await data.LocalDatabase.cleanup();
    for (const name of names) data.getLocalDatabase(name, false);
    await Promise.all([...data.LocalDatabase.instances.values()].map((db) => db.encryptionReady));
    // The DAOs open the indexes of their databases, as at sign-in.
    const d = data.daos;
    void [d.projectDao, d.obligeeDao, d.projectInfoDao, d.obligorDao, d.reasonAndProofDao, d.forestInvestigateDao, d.grassInvestigateDao, d.achievementAuditDao, d.projectGeoJsonDao].map((dao) => dao.db);
  }, FORMS);

  const [oneByOne] = await timed(
    async (count, uid) => {
      const { projectDao } = window.__quorvantData.daos;
      for (let i = 0; i < count; i++) {
        await projectDao.createFromObject({ name: `项目${i}` + (i % 2 ? ' 林场' : ''), status: i % 3 ? 0 : 20, uids: [uid] });
      }
    },
    ONE_BY_ONE, session.uid,
  );
  console.log(`  ${`write ${ONE_BY_ONE} projects one by one, each`.padEnd(48)} ${show(oneByOne / ONE_BY_ONE)}   (before: ${before('write')})`);
  // The rest in slices through the store (encrypted as every write), with a form and a
  // map record for each project; the indexes follow in the background.
  let seeded = 0;
  for (let from = ONE_BY_ONE; from < PROJECTS; from += SLICE) {
    const [t] = await timed(
      async (start, end, uid) => {
        const data = window.__quorvantData;
        const projects = [];
        for (let i = start; i < end; i++) {
          projects.push({
            _id: 'project_' + (1_700_000_000_000 + i) + '_bench',
            name: `项目${i}` + (i % 2 ? ' 林场' : ''),
            status: i % 3 ? 0 : 20,
            uid,
            uids: [uid],
            tUid: [], dUid: [], sUid: [], notes: '', province: '云南省', city: '昆明市', county: '', address: '', cid: 1,
            createdAt: Date.now(), updatedAt: Date.now(),
          });
        }
        await data.getLocalDatabase('project', false).bulkDocs(projects);
        await data.getLocalDatabase('obligee', false).bulkDocs(
          projects.map((p) => ({ _id: 'obligee_' + p._id, projectId: p._id, obligeeName: '权利人', obligeeId: '530102198001011234', createdAt: 1, updatedAt: 1 })),
        );
        await data.getLocalDatabase('projectgeojson', false).bulkDocs(
          projects.map((p, k) => ({ _id: `projectgeojson_${1_700_000_000_000 + start + k}_bench`, projectId: p._id, geoJson: '', mapSetting: '', updatedAt: 1 })),
        );
      },
      from, Math.min(PROJECTS, from + SLICE), session.uid,
    );
    seeded += t;
  }
  console.log(`  ${`write the other ${PROJECTS - ONE_BY_ONE} (+ a form and a map record each)`.padEnd(48)} ${show(seeded)}   [load ${load()}]`);

  const [probe, probe2, probe3] = await inPage(app, async (at) => {
    const db = window.__quorvantData.getLocalDatabase('project', false).db;
    return Promise.all(at.map(async (key) => (await db.allDocs({ startkey: key, limit: 1 })).rows[0]?.id));
  }, [`project_${1_700_000_000_000 + Math.floor(PROJECTS / 2)}`, `project_${1_700_000_000_000 + Math.floor(PROJECTS / 3)}`, `project_${1_700_000_000_000 + Math.floor(PROJECTS / 4)}`]);
  const list = (page, selector, key = selector.name ? (selector.status !== undefined ? 'statusSearch' : page === 1 ? 'search1' : 'search100') : 'page', label = '') =>
    figure(`findByPage page ${page} ${JSON.stringify(selector)}${label}`.slice(0, 48), before(key),
      async (p, s, uid) => {
        const selector = { ...s };
        if (s.name) selector.name = { $regex: new RegExp(s.name, 'i') };
        return (await window.__quorvantData.daos.projectDao.findByPage(p, 10, selector, uid)).length;
      }, page, selector, session.uid);
  await list(1, {}, 'first', ' (first after the writes)');
  await list(1, {});
  await list(100, {});
  await list(1, { status: 20 });
  await list(100, { status: 20 });
  await list(1, { name: '林场' });
  await list(100, { name: '林场' });
  await list(100, { status: 20, name: '林场' });
  await figure('one form read (getObligeeByProjectId)', before('form'), async (id) => (await window.__quorvantData.daos.obligeeDao.getObligeeByProjectId(id)).length, probe);
  await figure('map findByProjectId (first)', before('map'), async (id) => (await window.__quorvantData.daos.projectGeoJsonDao.findByProjectId(id)).length, probe);
  await figure('one form read again (another project)', before('form'), async (id) => (await window.__quorvantData.daos.obligeeDao.getObligeeByProjectId(id)).length, probe2);
  await figure('map findByProjectId (another project)', before('map'), async (id) => (await window.__quorvantData.daos.projectGeoJsonDao.findByProjectId(id)).length, probe2);
  await figure('one project opened (nine reads at once)', before('opened'), async (id) => {
    const d = window.__quorvantData.daos;
    const found = await Promise.all([
      d.projectDao.findById(id),
      d.obligeeDao.getObligeeByProjectId(id),
      d.projectInfoDao.findByProjectId(id),
      d.obligorDao.getObligorDataByProjectId(id),
      d.reasonAndProofDao.getReasonAndProofByProjectId(id),
      d.forestInvestigateDao.getForestInvestigateDataByProjectId(id),
      d.grassInvestigateDao.getgrasstInvestigateDataByProjectId(id),
      d.achievementAuditDao.getAchievementDataByProjectId(id),
      d.projectGeoJsonDao.findByProjectId(id),
    ]);
    return found.reduce((n, r) => n + (Array.isArray(r) ? r.length : 0), 0);
  }, probe3);

  // Pages asked while every project id is read, as the once-a-session index check does.
  const during = await inPage(app, async (uid) => {
    const data = window.__quorvantData;
    const times = [];
    let reading = true;
    const t0 = performance.now();
    const read = data.projectIds(data.getLocalDatabase('project', false)).finally(() => (reading = false));
    while (reading) {
      const t = performance.now();
      await data.daos.projectDao.findByPage(1 + (times.length % 100), 10, { status: 20 }, uid);
      times.push(performance.now() - t);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    const ids = (await read).length;
    times.sort((a, b) => a - b);
    return { ids, readMs: performance.now() - t0, times };
  }, session.uid);
  const at = (q) => show(during.times[Math.min(during.times.length - 1, Math.floor(during.times.length * q))]).trim();
  console.log(
    `  ${'pages while every project id is read'.padEnd(48)} median ${at(0.5)}, p90 ${at(0.9)}, max ${at(1)} over ${during.times.length} pages` +
      `   (before, 20,000 projects: 200-436 ms)  ${during.ids} ids in ${show(during.readMs).trim()}   [load ${load()}]`,
  );

  // The project database opened again (a restart, a token refresh): the index is read
  // back from its stored buckets; then built from nothing (a first start on data that
  // had no index).
  const reopen = async (uid, drop) => {
    const data = window.__quorvantData;
    data.daos.projectDao.reset();
    await data.LocalDatabase.closeDatabase('project');
    if (drop) {
      const P = data.getLocalDatabase('obligee', false).db.constructor;
      await new P('varnel_index_project_members', { prefix: 'u' + uid + '_' }).destroy();
    }
    data.getLocalDatabase('project', false);
    return (await data.daos.projectDao.findByPage(1, 10, {}, uid)).length;
  };
  await figure('reopened: first page (index read back)', before('reopened'), reopen, session.uid, false);
  await figure('index built from nothing: first page', before('rebuilt'), reopen, session.uid, true);

  console.log(`  where a read of every project goes (${PROJECTS} projects):`);
  await figure('  read all, stored form (no decryption)', '-', async (uid) => {
    const P = window.__quorvantData.getLocalDatabase('obligee', false).db.constructor;
    return (await new P('varnel_project', { prefix: 'u' + uid + '_' }).allDocs({ include_docs: true })).rows.length;
  }, session.uid);
  await figure('  read all, decrypted', '-', async () =>
    (await window.__quorvantData.getLocalDatabase('project', false).db.allDocs({ include_docs: true, startkey: 'project_', endkey: 'project_\uffff' })).rows.length);
  await figure('  ids only', '-', async () => (await window.__quorvantData.getLocalDatabase('project', false).db.allDocs({})).rows.length);
  await figure('  a Mango query of one page (no index)', '-', async (uid) =>
    (await window.__quorvantData.getLocalDatabase('project', false).find({ uids: { $elemMatch: { $eq: uid } }, $skip: 0, $limit: 10 })).docs.length, session.uid);

  // Replication: records written locally, then the database opened with live sync,
  // until the remote holds them all.
  console.log(`replication to the stand-in remote (HTTP/2 front, gateway, back end on loopback), ${RECORDS} records`);
  await inPage(
    app,
    async (count) => {
      const data = window.__quorvantData;
      await data.LocalDatabase.closeDatabase('obligee');
      const local = data.getLocalDatabase('audit', false);
      await local.encryptionReady;
      const docs = Array.from({ length: count }, (_, i) => ({
        _id: `audit_bench_${String(i).padStart(5, '0')}`,
        projectId: 'bench',
        auditor: '审核人' + i,
        auditList: [],
      }));
      await local.bulkDocs(docs);
    },
    RECORDS,
  );
  let t0 = performance.now();
  await inPage(app, () => {
    window.__quorvantData.getLocalDatabase('audit').sync('audit').catch(() => undefined);
  });
  await until('the push', async () => ((await remote('varnel_audit')).doc_count ?? 0) >= RECORDS, 600_000, 50);
  console.log(`  ${`push ${RECORDS} records (live sync started after the writes)`.padEnd(48)} ${show(performance.now() - t0)}   (before: 52 s, with obligee records)`);

  // Live: all ten databases replicating (each holding a long poll), one more write. The
  // local-only records above go first, or their push would be what is measured.
  await inPage(app, async (names, uid) => {
    const data = window.__quorvantData;
    data.projectService.cleanup();
    const P = data.getLocalDatabase('audit', false).db.constructor;
    await data.LocalDatabase.cleanup();
    for (const name of names) await new P('varnel_' + name, { prefix: 'u' + uid + '_' }).destroy();
    data.projectService.init();
  }, FORMS, session.uid);
  await sleep(15000); // the first round of replication of every database
  t0 = performance.now();
  const id = await inPage(app, async () => {
    const local = window.__quorvantData.getLocalDatabase('audit');
    const r = await local.insert({ _id: 'audit_bench_live_' + Date.now(), note: 'live' });
    return r.id;
  });
  await until('the live push', async () => (await remote('varnel_audit/' + id))._id === id, 60_000, 50);
  console.log(`  ${'one live write, ten databases replicating'.padEnd(48)} ${show(performance.now() - t0)}`);
} finally {
  await app?.close().catch(() => undefined);
  await services.close();
}
