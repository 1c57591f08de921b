// @vitest-environment node
// Two machines of one company editing the same projects and forms, each offline for a
// while, with restarts and token refreshes in between, through the real document
// database gateway and back end on loopback; then online until quiet. Every edit the
// merge rules keep must be on both machines and at the remote, and nothing lost.
import { afterAll, beforeAll, expect, it, vi } from 'vitest';
import { useMemoryPouch } from './testing/memoryPouch';
import { cleanupAllDatabases, getLocalDatabase } from './localDatabase';
import { setDataSettings, type DataSettings } from './dataSettings';
import { authManager } from './session/authManager';
import { keyValueStore } from './session/keyValueStore';
import type { UserInfo } from './session/userInfo';
import { projectService } from './projectService';
import { obligeeDao, projectDao, projectInfoDao } from './daos';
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
      for (const name of DATABASES) {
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

async function read(db: string, projectId: string): Promise<Rec> {
  if (db === 'project') {
    const [p] = await projectDao.findById(projectId);
    const { names: _names, ...fields } = p;
    void _names;
    return fields as Rec;
  }
  const [r] = db === 'obligee' ? await obligeeDao.getObligeeByProjectId(projectId) : await projectInfoDao.findByProjectId(projectId);
  return r as Rec;
}

async function write(db: string, record: Rec) {
  if (db === 'project') return projectDao.update(record);
  return db === 'obligee' ? obligeeDao.updateObligee(record) : projectInfoDao.update(record);
}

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
  await untilQuiet(A);
  await start(B, true);
  await untilQuiet(B);

  // The state both machines agree on, per record key ("db|project") and field.
  const agreed = new Map<string, Record<string, unknown>>();
  let edits = 0;
  let checked = 0;
  for (let round = 0; round < ROUNDS; round++) {
    // Per machine: the last value it gave each field, and when it last saved each record.
    const changed = new Map<Machine, Map<string, Record<string, unknown>>>();
    const savedAt = new Map<Machine, Map<string, number>>();
    for (const machine of [A, B]) {
      changed.set(machine, new Map());
      savedAt.set(machine, new Map());
      await start(machine, false);
      for (let i = 0; i < EDITS; i++) {
        if (i === Math.floor(EDITS / 3)) await start(machine, false); // a restart
        if (i === Math.floor((2 * EDITS) / 3)) await refreshToken(machine);
        const db = DATABASES[Math.floor(Math.random() * DATABASES.length)];
        const projectId = projects[Math.floor(Math.random() * projects.length)];
        const field = FIELDS[db][Math.floor(Math.random() * FIELDS[db].length)];
        const value = `${machine.name}${round}-${i}`;
        const record = await read(db, projectId);
        await write(db, { ...record, [field]: value });
        const key = db + '|' + projectId;
        const mine = changed.get(machine)!;
        mine.set(key, { ...mine.get(key), [field]: value });
        savedAt.get(machine)!.set(key, (await read(db, projectId)).updatedAt as number);
        edits++;
        await new Promise((r) => setTimeout(r, 2));
      }
    }
    // What the merge rules keep: a field changed on one machine keeps its value; one
    // changed on both keeps the value of the machine that saved the record later.
    for (const key of new Set([...changed.get(A)!.keys(), ...changed.get(B)!.keys()])) {
      const a = changed.get(A)!.get(key) ?? {};
      const b = changed.get(B)!.get(key) ?? {};
      const aLater = (savedAt.get(A)!.get(key) ?? 0) > (savedAt.get(B)!.get(key) ?? 0);
      agreed.set(key, { ...agreed.get(key), ...(aLater ? { ...b, ...a } : { ...a, ...b }) });
    }
    for (const machine of [A, B, A]) {
      await start(machine, true);
      await untilQuiet(machine);
    }
  }

  let lost = 0;
  let corrupted = 0;
  const where: Array<[string, (db: string, projectId: string) => Promise<Rec | undefined>]> = [];
  for (const machine of [A, B]) {
    where.push([
      'machine ' + machine.name,
      async (db, projectId) => {
        await start(machine, true);
        return read(db, projectId).catch(() => undefined);
      },
    ]);
  }
  for (const [label, get] of where) {
    for (const db of DATABASES) {
      for (const projectId of projects) {
        const record = await get(db, projectId);
        const remoteId = db === 'project' ? projectId : (db === 'obligee' ? 'obligee_' : 'projectinfo_') + projectId;
        const remote = (await services.remote('GET', `varnel_${db}/${remoteId}`, A.token)).body as Rec | undefined;
        if (!record || !remote || remote.payload !== undefined) {
          corrupted++;
          continue;
        }
        for (const [field, value] of Object.entries(agreed.get(db + '|' + projectId) ?? {})) {
          checked++;
          if (record[field] !== value || remote[field] !== value) {
            lost++;
            console.info(`${label}: ${db} ${projectId} ${field} is ${String(record[field])} (remote ${String(remote[field])}), expected ${String(value)}`);
          }
        }
      }
    }
  }
  console.info(`soak: ${edits} edits on 2 machines in ${ROUNDS} rounds, ${checked} surviving field values checked, ${lost} lost, ${corrupted} records lost or corrupted`);
  expect({ lost, corrupted }).toEqual({ lost: 0, corrupted: 0 });
});
