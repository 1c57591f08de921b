// @vitest-environment node
// Two machines of one company editing the same projects and forms, each offline for a
// while, with restarts and token refreshes in between, through the real document
// database gateway and back end on loopback; then online until quiet. Every edit the
// merge rules keep must be on both machines and at the remote, and nothing lost. The
// machines take turns, so that one field is edited on both with the other machine's
// saves of the record before and after; forms and map records are first made on both
// machines, and one machine deletes a project while the other edits it.
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import { useMemoryPouch } from './testing/memoryPouch';
import { cleanupAllDatabases, getLocalDatabase } from './localDatabase';
import { setDataSettings, type DataSettings } from './dataSettings';
import { authManager } from './session/authManager';
import { keyValueStore } from './session/keyValueStore';
import type { UserInfo } from './session/userInfo';
import { projectService } from './projectService';
import { forestInvestigateDao, obligeeDao, projectDao, projectGeoJsonDao, projectInfoDao } from './daos';
import type { ProjectGeoJsonRead } from './entities/projectGeoJson';
import { PHONES, startServices } from '../../../tests/lib/services.mjs';
import { until } from '../../../tests/lib/poll.mjs';
import { wireDataLayer } from './wiring';

wireDataLayer();

vi.setConfig({ testTimeout: 600_000, hookTimeout: 60_000 });
// The device the test sign-ins name: a token refreshes only for the device it was issued to.
vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn(async () => ({ uuid: 'test-device', hostname: '', os_type: 'linux' })) }));

const ROUNDS = Number(process.env.SOAK_ROUNDS ?? 2);
const EDITS = Number(process.env.SOAK_EDITS ?? 60); // per machine and round
const PROJECTS = 4;
const DATABASES = ['project', 'obligee', 'projectinfo'];
// Databases compared with the remote: those edited at random and those of the cases.
const SYNCED = [...DATABASES, 'forest', 'projectgeojson'];

type Services = Awaited<ReturnType<typeof startServices>>;
type Machine = { name: 'A' | 'B'; user: UserInfo; token: string };
type Rec = Record<string, unknown> & { _id: string };

let services: Services;
let online: DataSettings;
let offline: DataSettings;
let machines: Machine[];

beforeAll(async () => {
  services = await startServices();
  // Both machines edit project records too, which the gateway allows only with 项目 modify.
  const signed = (await Promise.all([services.signIn(PHONES.leader), services.signIn(PHONES.admin)])) as Array<UserInfo & { token: string }>;
  machines = signed.map(({ token, ...user }, i) => ({ name: i === 0 ? 'A' : 'B', user: user as UserInfo, token }));
  useMemoryPouch({ backendUrl: services.backendUrl, documentDatabaseUrl: services.documentDatabaseUrl });
  online = { backendUrl: services.backendUrl, documentDatabaseUrl: services.documentDatabaseUrl, localDatabasePassword: '26457183' };
  // The document database out of reach; the back end (token refresh) still answers.
  offline = { ...online, documentDatabaseUrl: 'http://127.0.0.1:9/' };
});
afterAll(async () => {
  projectService.cleanup();
  await cleanupAllDatabases().catch(() => undefined);
  await services?.cleanup();
});

// A start of the application on that machine, signed in, with or without the network.
async function start(machine: Machine, connected: boolean) {
  projectService.cleanup();
  await cleanupAllDatabases();
  setDataSettings(connected ? online : offline);
  authManager.authState.tokenCache = null;
  authManager.authState.userInfoCache = null;
  await keyValueStore.clear();
  await authManager.setToken(machine.token);
  await authManager.setUserInfo(machine.user);
  projectService.init();
}

async function refreshToken(machine: Machine) {
  await authManager.redirectToLogin(true);
  const token = authManager.getTokenSync();
  expect(token, 'the refreshed token').toBeTruthy();
  machine.token = token!;
}

async function remoteRevs(db: string, token: string): Promise<Map<string, string>> {
  const r = await services.remote('GET', `varnel_${db}/_all_docs`, token);
  const rows = (r.body as { rows: Array<{ id: string; value: { rev: string } }> }).rows.filter((row) => !row.id.startsWith('_'));
  return new Map(rows.map((row) => [row.id, row.value.rev]));
}

// Quiet: every local database holds the remote's revisions, without conflicts.
async function untilQuiet(machine: Machine) {
  await until(
    `machine ${machine.name} in step with the remote`,
    async () => {
      for (const name of SYNCED) {
        const db = getLocalDatabase(name);
        const local = await db.db.allDocs({ conflicts: true, include_docs: true });
        const remote = await remoteRevs(name, machine.token);
        const rows = local.rows.filter((r) => !r.id.startsWith('_'));
        if (rows.some((r) => (r.doc as Rec | undefined)?._conflicts)) return false;
        if (rows.length !== remote.size) return false;
        if (!rows.every((r) => remote.get(r.id) === (r as unknown as { value: { rev: string } }).value.rev)) return false;
      }
      return true;
    },
    120_000,
    250,
  );
}

const FIELDS: Record<string, string[]> = {
  project: ['name', 'address', 'notes'],
  obligee: ['obligeeName', 'obligeePhone', 'obligeeAddress', 'agentName', 'notes'],
  projectinfo: ['otherReason', 'landParcel', 'landUnit', 'notes'],
};
const PREFIX: Record<string, string> = { obligee: 'obligee_', projectinfo: 'projectinfo_', forest: 'forest_' };

async function read(db: string, projectId: string): Promise<Rec> {
  if (db === 'project') {
    const [p] = await projectDao.findById(projectId);
    const { names: _names, ...fields } = p;
    void _names;
    return fields as Rec;
  }
  const [r] =
    db === 'obligee'
      ? await obligeeDao.getObligeeByProjectId(projectId)
      : db === 'forest'
        ? await forestInvestigateDao.getForestInvestigateDataByProjectId(projectId)
        : await projectInfoDao.findByProjectId(projectId);
  return r as Rec;
}

async function write(db: string, record: Rec) {
  if (db === 'project') return projectDao.update(record);
  return db === 'obligee' ? obligeeDao.updateObligee(record) : projectInfoDao.update(record);
}

const outline = (tag: string) => ({
  type: 'FeatureCollection',
  features: [
    { type: 'Feature', id: tag, properties: {}, geometry: { type: 'Polygon', coordinates: [[[0, 0], [1, 0], [1, 1], [0, 0]]] } },
    { type: 'Feature', id: tag + '-J1', properties: { markNumber: 'J1', markType: 'none' }, geometry: { type: 'Point', coordinates: [0, 0] } },
  ],
});

it('loses no edit and no record across offline work on two machines', async () => {
  if (!process.env.LOUD) for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  const [A, B] = machines;
  await start(A, true);
  const projects: string[] = [];
  for (let i = 0; i < PROJECTS; i++) {
    const { id } = await projectDao.createFromObject({ name: '共享项目' + i, uids: [A.user.uid, B.user.uid] });
    await obligeeDao.createObligeeData({ projectId: id });
    await projectInfoDao.createProjectData({ projectId: id });
    projects.push(id);
  }
  // The project one machine deletes while the other edits it, with a record of every kind.
  const { id: doomed } = await projectDao.createFromObject({ name: '将删除的项目', uids: [A.user.uid, B.user.uid] });
  await obligeeDao.createObligeeData({ projectId: doomed, obligeeName: '原权利人' });
  await projectInfoDao.createProjectData({ projectId: doomed, landUnit: '原单位' });
  await forestInvestigateDao.createForestInvestigateData({ projectId: doomed, area: '3' });
  await projectGeoJsonDao.createProjectGeoJson({ projectId: doomed, geoJson: outline('doomed'), zoneRange: { north: '北', east: '东', south: '南', west: '西' } });
  await untilQuiet(A);
  await start(B, true);
  await untilQuiet(B);

  // Per record key ("db|project") and field: the value and time of the latest edit.
  const latest = new Map<string, Record<string, { value: unknown; at: number }>>();
  const edited = (db: string, projectId: string, field: string, value: unknown, at: number) => {
    const key = db + '|' + projectId;
    const fields = latest.get(key) ?? {};
    if (!fields[field] || fields[field].at <= at) fields[field] = { value, at };
    latest.set(key, fields);
  };
  // Records that must exist everywhere although nobody edited them after the deletion.
  const whole: Array<[string, string]> = [['project', doomed], ['obligee', doomed], ['projectinfo', doomed], ['forest', doomed]];
  let edits = 0;
  let made = 0;

  // Made on both machines offline: a forest form (each fills its own field) and a map
  // record (A draws the parcel, B sets the four sides) for the first two projects.
  const firstMade = projects.slice(0, 2);
  const sides = { north: '山脊', east: '小河', south: '公路', west: '林地' };
  const cases = {
    A: async (machine: Machine) => {
      for (const projectId of firstMade) {
        const value = `${machine.name}-创建-面积`;
        await forestInvestigateDao.createForestInvestigateData({ projectId, area: value });
        edited('forest', projectId, 'area', value, Date.now());
        await projectGeoJsonDao.createProjectGeoJson({ projectId, geoJson: outline(projectId) });
        made += 2;
      }
      // Offline edits of the project that B deletes meanwhile.
      const project = await read('project', doomed);
      await write('project', { ...project, name: '删除后仍在编辑' });
      edited('project', doomed, 'name', '删除后仍在编辑', Date.now());
      const obligee = await read('obligee', doomed);
      await write('obligee', { ...obligee, obligeeName: '新权利人' });
      edited('obligee', doomed, 'obligeeName', '新权利人', Date.now());
      edits += 2;
    },
    B: async (machine: Machine) => {
      for (const projectId of firstMade) {
        const value = `${machine.name}-创建-株数`;
        await forestInvestigateDao.createForestInvestigateData({ projectId, treeCount: value });
        edited('forest', projectId, 'treeCount', value, Date.now());
        await projectGeoJsonDao.createProjectGeoJson({ projectId, zoneRange: sides });
        made += 2;
      }
      await projectService.deleteProject(doomed);
    },
  };

  for (let round = 0; round < ROUNDS; round++) {
    // The machines take turns offline, twice each, so that their edits interleave.
    const done = new Map<Machine, number>([
      [A, 0],
      [B, 0],
    ]);
    for (const machine of [A, B, A, B]) {
      await start(machine, false);
      const first = done.get(machine)!;
      if (round === 0 && first === 0) await cases[machine.name](machine);
      const last = first + EDITS / 2;
      for (let i = first; i < last; i++) {
        if (i === Math.floor(EDITS / 3)) await start(machine, false); // a restart
        if (i === Math.floor((2 * EDITS) / 3)) await refreshToken(machine);
        const db = DATABASES[Math.floor(Math.random() * DATABASES.length)];
        const projectId = projects[Math.floor(Math.random() * projects.length)];
        const field = FIELDS[db][Math.floor(Math.random() * FIELDS[db].length)];
        const value = `${machine.name}${round}-${i}`;
        const record = await read(db, projectId);
        await write(db, { ...record, [field]: value });
        edited(db, projectId, field, value, Date.now());
        edits++;
        await new Promise((r) => setTimeout(r, 2));
      }
      done.set(machine, last);
    }
    for (const machine of [A, B, A]) {
      await start(machine, true);
      await untilQuiet(machine);
    }
  }
  // Each machine opens the maps of the projects (which merges their map records).
  for (const machine of [A, B, A]) {
    await start(machine, true);
    for (const projectId of [...firstMade, doomed]) await projectGeoJsonDao.deduplicateProjectData(projectId);
    await untilQuiet(machine);
  }

  let lost = 0;
  let present = 0;
  let corrupted = 0;
  const miss = (what: string) => {
    lost++;
    console.info(what);
  };
  for (const machine of [A, B]) {
    await start(machine, true);
    const label = 'machine ' + machine.name;
    for (const [key, fields] of latest) {
      const [db, projectId] = key.split('|');
      const record = await read(db, projectId).catch(() => undefined);
      const remote = (await services.remote('GET', `varnel_${db}/${(PREFIX[db] ?? '') + projectId}`, A.token)).body as Rec | undefined;
      if (!record || !remote || remote.payload !== undefined) {
        corrupted++;
        console.info(`${label}: ${key} missing or unreadable`);
        continue;
      }
      for (const [field, { value }] of Object.entries(fields)) {
        if (record[field] === value && remote[field] === value) present++;
        else miss(`${label}: ${key} ${field} is ${String(record[field])} (remote ${String(remote[field])}), expected ${String(value)}`);
      }
    }
    for (const [db, projectId] of whole) {
      if (!(await read(db, projectId).catch(() => undefined))) miss(`${label}: ${db} of the deleted and edited project is gone`);
    }
    // The map records: one per project, with the drawing of one machine and the sides of the other.
    for (const projectId of [...firstMade, doomed]) {
      const maps = (await projectGeoJsonDao.findByProjectId(projectId)) as ProjectGeoJsonRead[];
      const drawing = maps[0]?.geoJson ? (maps[0].geoJson.features as Array<{ id: string }>).map((f) => f.id) : [];
      const wantSides = projectId === doomed ? { north: '北', east: '东', south: '南', west: '西' } : sides;
      const wantDrawing = projectId === doomed ? ['doomed', 'doomed-J1'] : [projectId, projectId + '-J1'];
      if (maps.length !== 1) miss(`${label}: ${maps.length} map records of ${projectId}`);
      if (JSON.stringify(drawing) === JSON.stringify(wantDrawing)) present++;
      else miss(`${label}: the drawing of ${projectId} is ${drawing}`);
      if (JSON.stringify(maps[0]?.zoneRange) === JSON.stringify(wantSides)) present++;
      else miss(`${label}: the four sides of ${projectId} are ${JSON.stringify(maps[0]?.zoneRange)}`);
    }
  }
  console.info(
    `soak: ${edits} edits and ${made} records first made on 2 machines in ${ROUNDS} rounds; ${present} values present on both machines and the remote, ${lost} lost, ${corrupted} records lost or corrupted`,
  );
  expect({ lost, corrupted }).toEqual({ lost: 0, corrupted: 0 });
});
