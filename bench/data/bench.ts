// Figures of the local document store: writing and paging 10,000 projects, and live
// replication of 1,000 records to the stand-in remote. Runs in node with PouchDB's
// memory adapter (the data layer's own code: encryption, DAOs, replication hook).
import { rawHandle, useMemoryPouch } from '../../web/lib/data/testing/memoryPouch';
import { LocalDatabase, cleanupAllDatabases, getLocalDatabase, setDatabaseOwner } from '../../web/lib/data/localDatabase';
import { authManager } from '../../web/lib/data/session/authManager';
import { keyValueStore } from '../../web/lib/data/session/keyValueStore';
import { projectDao } from '../../web/lib/data/daos';
import type { UserInfo } from '../../web/lib/data/session/userInfo';
import { PHONES, startServices } from '../../tests/lib/services.mjs';
import { until } from '../../tests/lib/poll.mjs';
import { wireDataLayer } from '../../web/lib/data/wiring';

// As the page's start-up does: without it the replication has no token to send, and
// the remote refuses every request of it (401, retried with back-off).
wireDataLayer();

const PROJECTS = Number(process.env.BENCH_PROJECTS ?? 10_000);
const RECORDS = Number(process.env.BENCH_RECORDS ?? 1_000);

const quiet = () => undefined;
const say = console.info.bind(console);
if (!process.env.BENCH_DEBUG) console.log = quiet;
console.warn = quiet;
// Cancelling a live replication aborts its open request; that is no failure here.
const error = console.error.bind(console);
console.error = (...args: unknown[]) => {
  if (!args.some((a) => (a as { name?: string })?.name === 'AbortError')) error(...args);
};

const ms = (t0: number) => (performance.now() - t0).toFixed(0).padStart(7) + ' ms';


async function signInAs(user: UserInfo & { token: string }) {
  await cleanupAllDatabases();
  authManager.authState.tokenCache = null;
  authManager.authState.userInfoCache = null;
  await keyValueStore.clear();
  const { token, ...info } = user;
  await authManager.setToken(token);
  await authManager.setUserInfo(info as UserInfo);
}

async function main() {
  const services = await startServices();
  try {
    const [leader, surveyor] = (await Promise.all([services.signIn(PHONES.leader), services.signIn(PHONES.surveyor)])) as Array<
      UserInfo & { token: string }
    >;
    useMemoryPouch({ backendUrl: services.backendUrl, documentDatabaseUrl: services.documentDatabaseUrl });

    // Local only: the project database opened without replication, so that it does not
    // weigh on the figures (the DAO takes the instance already registered).
    await signInAs(leader);
    const uid = leader.uid;
    const store = getLocalDatabase('project', false);
    await store.ensureDBConnection();
    await store.encryptionReady;
    say(`local store (node, PouchDB memory adapter, encrypted), ${PROJECTS} projects`);
    // A few hundred one by one (the figure of a user's write), the rest in slices.
    const oneByOne = Math.min(PROJECTS, 500);
    let t0 = performance.now();
    for (let i = 0; i < oneByOne; i++) {
      await projectDao.createFromObject({ name: `项目${i}` + (i % 2 ? ' 林场' : ''), status: i % 3 ? 0 : 20, uids: [uid] });
    }
    const writeMs = performance.now() - t0;
    say(`  write ${oneByOne} projects one by one (createFromObject): ${ms(t0)}  (${(writeMs / oneByOne).toFixed(2)} ms each)`);
    t0 = performance.now();
    for (let from = oneByOne; from < PROJECTS; from += 1000) {
      const slice = [];
      for (let i = from; i < Math.min(PROJECTS, from + 1000); i++) {
        slice.push({ _id: `project_${1_700_000_000_000 + i}_bench`, name: `项目${i}` + (i % 2 ? ' 林场' : ''), status: i % 3 ? 0 : 20, uid, uids: [uid], updatedAt: 1 });
      }
      await store.bulkDocs(slice);
    }
    say(`  write the other ${PROJECTS - oneByOne} in slices of 1000 (bulkDocs):  ${ms(t0)}`);
    const [sample] = (await store.find({ $limit: 1 })).docs;
    const stored = (await rawHandle(`u${uid}_varnel_project`).get(sample._id)) as Record<string, unknown>;
    if (Object.keys(stored).sort().join() !== '_id,_rev,payload') throw new Error('projects were not stored encrypted');

    const search = { name: { $regex: new RegExp('林场', 'i') } };
    for (const [label, page, selector] of [
      ['page 1, no search', 1, {}],
      ['page 1, search "林场"', 1, search],
      ['page 100, search "林场"', 100, search],
      ['page 100, status 20 + search', 100, { status: 20, ...search }],
    ] as const) {
      t0 = performance.now();
      const found = await projectDao.findByPage(page, 10, { ...selector }, uid);
      say(`  findByPage ${label.padEnd(30)} ${ms(t0)}  (${found.length} projects)`);
    }

    // The figures the project list and the workspace depend on, each beside the one
    // measured before the local indexes (node, same adapter, 10,000 projects).
    const figure = async (label: string, before: string, fn: () => Promise<unknown>) => {
      const t = performance.now();
      const n = await fn();
      say(`  ${label.padEnd(44)} ${ms(t)}   (before: ${before})${typeof n === 'number' ? `  ${n} found` : ''}`);
    };
    const projectIds = (await store.db.allDocs({ startkey: 'project_', endkey: 'project_\uffff' })).rows.map((r) => r.id);
    const forms = getLocalDatabase('obligee', false);
    const maps = getLocalDatabase('projectgeojson', false);
    for (let from = 0; from < projectIds.length; from += 1000) {
      const slice = projectIds.slice(from, from + 1000);
      await forms.bulkDocs(slice.map((projectId) => ({ _id: 'obligee_' + projectId, projectId, obligeeName: '权利人', obligeeId: '530102198001011234' })));
      await maps.bulkDocs(slice.map((projectId, i) => ({ _id: `projectgeojson_${Date.now()}_${from + i}`, projectId, geoJson: '', mapSetting: '', updatedAt: 1 })));
    }
    say(`indexed reads, ${PROJECTS} projects with a form and a map record each`);
    const probe = projectIds[Math.floor(projectIds.length / 2)];
    await figure('first list (the index followed the writes)', '1.1-1.7 s', async () => (await projectDao.findByPage(1, 10, {}, uid)).length);
    await figure('findByPage page 1', '1.1-1.7 s', async () => (await projectDao.findByPage(1, 10, {}, uid)).length);
    await figure('findByPage page 100', '1.1-1.7 s', async () => (await projectDao.findByPage(100, 10, {}, uid)).length);
    await figure('findByPage page 100, status 20', '1.1-1.7 s', async () => (await projectDao.findByPage(100, 10, { status: 20 }, uid)).length);
    const { projectService } = await import('../../web/lib/data/projectService');
    await figure('findByPage page 1, search "林场"', '1.1-1.7 s', async () => (await projectDao.findByPage(1, 10, { ...search }, uid)).length);
    await figure('findByPage page 100, status 20 + search', '1.1-1.7 s', async () => (await projectDao.findByPage(100, 10, { status: 20, ...search }, uid)).length);
    const { obligeeDao, projectGeoJsonDao, projectInfoDao, obligorDao, reasonAndProofDao, forestInvestigateDao, grassInvestigateDao, achievementAuditDao } =
      await import('../../web/lib/data/daos');
    await figure('one form read (getObligeeByProjectId)', 'about 1 s', async () => (await obligeeDao.getObligeeByProjectId(probe)).length);
    await figure('map index built from nothing: first read', '0.8 s', async () => ((await projectGeoJsonDao.findByProjectId(probe)) as unknown[]).length);
    await figure('map findByProjectId', '0.8 s', async () => ((await projectGeoJsonDao.findByProjectId(projectIds[1])) as unknown[]).length);
    await figure('one project opened (nine reads at once)', 'about 10 s', async () => {
      await Promise.all([
        projectDao.findById(probe),
        obligeeDao.getObligeeByProjectId(probe),
        projectInfoDao.findByProjectId(probe),
        obligorDao.getObligorDataByProjectId(probe),
        reasonAndProofDao.getReasonAndProofByProjectId(probe),
        forestInvestigateDao.getForestInvestigateDataByProjectId(probe),
        grassInvestigateDao.getgrasstInvestigateDataByProjectId(probe),
        achievementAuditDao.getAchievementDataByProjectId(probe),
        projectGeoJsonDao.findByProjectId(probe),
      ]);
    });
    // The once-a-session index check reads every project id in the background; pages
    // asked meanwhile, one every 10 ms until the read ends.
    const { projectIds: readProjectIds } = await import('../../web/lib/data/daos/projectListing');
    {
      const times: number[] = [];
      let reading = true;
      const t = performance.now();
      const read = readProjectIds(store).finally(() => (reading = false));
      while (reading) {
        const t1 = performance.now();
        await projectDao.findByPage(1 + (times.length % 100), 10, { status: 20 }, uid);
        times.push(performance.now() - t1);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
      const ids = (await read).length;
      times.sort((a, b) => a - b);
      const at = (q: number) => times[Math.min(times.length - 1, Math.floor(times.length * q))].toFixed(0);
      say(
        `  ${'pages while every project id is read'.padEnd(44)} median ${at(0.5)} ms, p90 ${at(0.9)} ms, max ${at(1)} ms over ${times.length} pages` +
          `   (before, at 100,000: 47 / 84 / 87 ms quiet, 200-400 ms loaded)  read ${ids} ids in ${ms(t).trim()}`,
      );
    }
    const reopen = async (dropIndex: boolean) => {
      projectDao.reset();
      await LocalDatabase.closeDatabase('project');
      if (dropIndex) await rawHandle(`u${uid}_varnel_index_project_members`).destroy();
      getLocalDatabase('project', false);
      return (await projectDao.findByPage(1, 10, {}, uid)).length;
    };
    await figure('reopened: first page (index read back)', '1.1-1.7 s', () => reopen(false));
    await figure('index built from nothing: first page', '1.1-1.7 s', () => reopen(true));
    // The replication figures below start from empty form databases. A closed handle
    // destroys nothing, so new handles of the same names (and of the map index) do.
    projectService.cleanup();
    for (const db of [forms, maps]) await LocalDatabase.closeDatabase(db.dbName);
    for (const name of ['obligee', 'projectgeojson', 'index_projectgeojson_project']) {
      const raw = rawHandle(`u${uid}_varnel_${name}`);
      await raw.destroy();
    }
    await figure('sign-in to all eleven databases ready', '4.3 s', async () => {
      projectService.cleanup();
      await cleanupAllDatabases();
      setDatabaseOwner(null); // a sign-in after a sign-out: the user key is derived again
      await signInAs(leader);
      projectService.init();
      await Promise.all([...LocalDatabase.instances.values()].map((db) => db.encryptionReady));
      projectService.cleanup();
    });

    // Replication: 1,000 records written locally, then the database opened with live
    // sync, until the remote holds them all; then a second member's fresh machine pulls them.
    await signInAs(leader);
    const name = 'obligee';
    const local = getLocalDatabase(name, false);
    await local.ensureDBConnection();
    await local.encryptionReady;
    const docs = Array.from({ length: RECORDS }, (_, i) => ({
      _id: `obligee_bench_${String(i).padStart(5, '0')}`,
      name: '权利人' + i,
      idNum: '5301021980010' + String(i).padStart(5, '0'),
      address: '云南省昆明市'.repeat(4),
    }));
    await local.bulkDocs(docs);
    const remoteCount = async (token: string) => {
      const r = await services.remote('GET', `varnel_${name}`, token);
      return (r.body as { doc_count?: number })?.doc_count ?? 0;
    };
    const local0 = ((await local.db.info()) as { doc_count: number }).doc_count;
    if (local0 !== RECORDS) throw new Error(`the local ${name} database holds ${local0} records, not the ${RECORDS} to send`);
    const remote0 = await remoteCount(leader.token);
    say(`replication to the stand-in remote (gateway + back end on loopback), ${RECORDS} records`);
    t0 = performance.now();
    // Not awaited: a replication is itself a promise, of its end.
    void local.sync(name).catch(() => undefined);
    await until('the push', async () => (await remoteCount(leader.token)) >= remote0 + RECORDS, 600_000, 50);
    say(`  push ${RECORDS} records (live sync started after the writes):   ${ms(t0)}`);
    local.cancelSync();

    await signInAs(surveyor);
    t0 = performance.now();
    const other = getLocalDatabase(name);
    await until('the pull', async () => ((await other.db.info()) as { doc_count: number }).doc_count >= RECORDS, 600_000, 50);
    say(`  pull ${RECORDS} records into another member's empty database: ${ms(t0)}`);

    // Live: one more record written while both run, until it arrives on the other side.
    t0 = performance.now();
    const id = 'obligee_bench_live_' + Date.now();
    await other.insert({ _id: id, name: 'live' });
    await until('the live push', async () => (await services.remote('GET', `varnel_${name}/${id}`, leader.token)).status === 200, 600_000, 50);
    say(`  one live write until the remote holds it:                  ${ms(t0)}`);
  } finally {
    await cleanupAllDatabases().catch(() => undefined);
    await services.cleanup();
  }
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(err);
    process.exit(1);
  },
);
