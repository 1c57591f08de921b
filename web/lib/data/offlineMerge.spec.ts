// @vitest-environment node
// Two machines of one user, each with its own local databases, offline while they
// edit the same project, then replicating through one remote until quiet. One table:
// what each does, and what both must read afterwards.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useMemoryPouch, rawHandle } from './testing/memoryPouch';
import { cleanupAllDatabases, getLocalDatabase, setDatabaseOwner } from './localDatabase';
import { authManager } from './session/authManager';
import { projectService } from './projectService';
import { forestInvestigateDao, obligeeDao, projectDao, projectGeoJsonDao } from './daos';
import type { ProjectGeoJsonRead } from './entities/projectGeoJson';
import { until } from '../../../tests/lib/poll.mjs';

vi.setConfig({ testTimeout: 60_000 });
vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

const DATABASES = ['project', 'forest', 'obligee', 'projectgeojson'];
type Machine = 'A' | 'B';
type Rec = Record<string, unknown> & { _id: string };

let run = 0;
const owners = { A: '', B: '' };
beforeEach(async () => {
  useMemoryPouch();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  await authManager.setUserInfo({ uid: 3, nickname: 'u3', face: '', phone: '', companyId: 7, accessId: 1, access: { name: '组长', power: {} } });
  run++;
  owners.A = 'merge_a' + run;
  owners.B = 'merge_b' + run;
});
afterEach(async () => {
  await projectService.settled();
  projectService.cleanup();
  await cleanupAllDatabases();
  vi.restoreAllMocks();
});

let on: Machine | null = null;
async function use(machine: Machine) {
  if (on === machine) return;
  await projectService.settled();
  projectService.cleanup();
  await cleanupAllDatabases();
  setDatabaseOwner(owners[machine]);
  // The DAOs open their databases on first use; these four are the ones the cases use.
  for (const name of DATABASES) await getLocalDatabase(name).encryptionReady;
  on = machine;
}

const remote = (name: string) => rawHandle('remote_' + run + '_' + name);

async function inStep(): Promise<boolean> {
  await projectService.settled();
  for (const name of DATABASES) {
    const local = await getLocalDatabase(name).db.allDocs({ conflicts: true, include_docs: true });
    const there = await remote(name).allDocs({});
    if (local.rows.some((row) => (row.doc as Rec | undefined)?._conflicts)) return false;
    const revs = new Map(there.rows.map((row) => [row.id, (row as unknown as { value: { rev: string } }).value.rev]));
    if (local.rows.length !== revs.size) return false;
    if (!local.rows.every((row) => revs.get(row.id) === (row as unknown as { value: { rev: string } }).value.rev)) return false;
  }
  return true;
}

// Online again: both push and pull until each holds the remote's revisions, its
// conflicts resolved and what it restored pushed too.
async function online() {
  for (let round = 0; round < 6; round++) {
    let quiet = true;
    for (const machine of ['A', 'B'] as const) {
      await use(machine);
      for (const name of DATABASES) {
        const local = getLocalDatabase(name).db;
        await local.replicate.to(remote(name));
        await local.replicate.from(remote(name));
      }
      // The conflicts that came in are resolved as they arrive; wait for that.
      await until('conflicts resolved on ' + machine, async () => {
        for (const name of DATABASES) if (!(await getLocalDatabase(name).watchCaughtUp())) return false;
        await projectService.settled();
        for (const name of DATABASES) {
          const rows = (await getLocalDatabase(name).db.allDocs({ conflicts: true, include_docs: true })).rows;
          if (rows.some((row) => (row.doc as Rec | undefined)?._conflicts)) return false;
        }
        return true;
      }, 10_000, 20);
      for (const name of DATABASES) await getLocalDatabase(name).db.replicate.to(remote(name));
      if (!(await inStep())) quiet = false;
    }
    if (quiet && (await use('A'), await inStep())) return;
  }
  throw new Error('the machines never came to rest');
}

const tick = () => new Promise((r) => setTimeout(r, 3));
const P = () => 'project_merge_' + run;

const forest = async () => (await forestInvestigateDao.getForestInvestigateDataByProjectId(P()))[0] as Rec | undefined;
const editForest = (fields: Rec | Record<string, unknown>) => async () => {
  const record = await forest();
  await forestInvestigateDao.updateForestInvestigateData({ ...record, ...fields });
};
const mapRecords = async () => (await projectGeoJsonDao.findByProjectId(P())) as ProjectGeoJsonRead[];
const editMap = (fields: Partial<ProjectGeoJsonRead>) => async () => {
  const [record] = await mapRecords();
  await projectGeoJsonDao.update({ ...record, ...fields });
};

const outline = (id: string) => ({ type: 'Feature', id, properties: {}, geometry: { type: 'Polygon', coordinates: [[[0, 0], [1, 0], [1, 1], [0, 0]]] } });
const point = (id: string, n: number) => ({ type: 'Feature', id, properties: { markNumber: 'J' + n, markType: 'none' }, geometry: { type: 'Point', coordinates: [n, n] } });
const drawing = (tag: string) => ({ type: 'FeatureCollection', features: [outline(tag), point(tag + '1', 1), point(tag + '2', 2)] });
const SIDES = { north: '山脊', east: '小河', south: '公路', west: '林地' };
const NOTES = { left: '左', right: '右', bottom: '下', top: '上' };

async function createProject() {
  await projectDao.db!.insert({ _id: P(), name: '测试项目', uid: 3, uids: [3], status: 0, createdAt: Date.now(), updatedAt: Date.now() });
}

// What a machine shows of the project: its name, the forest form's fields, the map.
async function shown() {
  const [project] = await projectDao.findById(P());
  const record = await forest();
  const maps = await mapRecords();
  const map = maps[0];
  return {
    project: project?.name ?? null,
    forest: record ? { area: record.area, treeCount: record.treeCount, smallPlace: record.smallPlace } : null,
    obligee: ((await obligeeDao.getObligeeByProjectId(P()))[0]?.obligeeName as string | undefined) ?? null,
    maps: maps.length,
    drawing: map?.geoJson ? (map.geoJson.features as Array<{ id: string }>).map((f) => f.id) : [],
    zoneRange: map?.zoneRange ?? '',
    locationMapNotes: map?.locationMapNotes ?? '',
  };
}

type Step = [Machine, () => Promise<unknown>];
interface Case {
  name: string;
  before?: () => Promise<unknown>; // on A, online: what both machines have before going offline
  offline: Step[];
  want: Partial<Awaited<ReturnType<typeof shown>>>;
}

const CASES: Case[] = [
  {
    name: 'a form first filled on both machines keeps what each entered, not the other’s defaults',
    offline: [
      ['A', () => forestInvestigateDao.createForestInvestigateData({ projectId: P(), area: '12.5' })],
      ['B', () => forestInvestigateDao.createForestInvestigateData({ projectId: P(), treeCount: '300' })],
    ],
    want: { forest: { area: '12.5', treeCount: '300', smallPlace: '' } },
  },
  {
    name: 'a form first filled on both machines in one field keeps the later entry',
    offline: [
      ['A', () => forestInvestigateDao.createForestInvestigateData({ projectId: P(), area: '1' })],
      ['B', () => forestInvestigateDao.createForestInvestigateData({ projectId: P(), area: '2' })],
    ],
    want: { forest: { area: '2', treeCount: '', smallPlace: '' } },
  },
  {
    name: 'a map record stored with null fields: a drawing on one machine and the four sides on the other both stay',
    before: () => projectGeoJsonDao.createProjectGeoJson({ projectId: P(), locationMapNotes: NOTES }),
    offline: [
      ['A', editMap({ geoJson: drawing('a') })],
      ['B', editMap({ zoneRange: SIDES })],
    ],
    want: { maps: 1, drawing: ['a', 'a1', 'a2'], zoneRange: SIDES, locationMapNotes: NOTES },
  },
  {
    name: 'map records made on both machines become one with the drawing of one and the sides and notes of the other',
    offline: [
      ['A', () => projectGeoJsonDao.createProjectGeoJson({ projectId: P(), geoJson: drawing('a') })],
      ['B', () => projectGeoJsonDao.createProjectGeoJson({ projectId: P(), zoneRange: { ...SIDES, west: '' } })],
      ['B', editMap({ zoneRange: { ...SIDES, west: '' }, locationMapNotes: NOTES })],
    ],
    want: { maps: 1, drawing: ['a', 'a1', 'a2'], zoneRange: { ...SIDES, west: '' }, locationMapNotes: NOTES },
  },
  {
    name: 'map records made on both machines merge the four sides side by side',
    offline: [
      ['A', () => projectGeoJsonDao.createProjectGeoJson({ projectId: P(), zoneRange: { north: '山脊', east: '', south: '', west: '' } })],
      ['B', () => projectGeoJsonDao.createProjectGeoJson({ projectId: P(), zoneRange: { north: '', east: '', south: '公路', west: '林地' } })],
    ],
    want: { maps: 1, zoneRange: { north: '山脊', east: '', south: '公路', west: '林地' } },
  },
  {
    name: 'two drawings: the later drawn is taken whole, though the other record was saved later',
    offline: [
      ['B', () => projectGeoJsonDao.createProjectGeoJson({ projectId: P(), geoJson: drawing('b') })],
      ['A', () => projectGeoJsonDao.createProjectGeoJson({ projectId: P(), geoJson: drawing('a') })],
      ['B', editMap({ zoneRange: SIDES })],
    ],
    want: { maps: 1, drawing: ['a', 'a1', 'a2'], zoneRange: SIDES },
  },
  {
    name: 'a project deleted on one machine and edited on the other comes back whole with the edit',
    before: async () => {
      await forestInvestigateDao.createForestInvestigateData({ projectId: P(), area: '5' });
      await obligeeDao.createObligeeData({ projectId: P(), obligeeName: '李四' });
      await projectGeoJsonDao.createProjectGeoJson({ projectId: P(), geoJson: drawing('a'), zoneRange: SIDES });
    },
    offline: [
      ['B', () => projectService.deleteProject(P())],
      ['A', async () => {
        const [project] = await projectDao.findById(P());
        const { names: _names, ...fields } = project;
        void _names;
        await projectDao.update({ ...fields, name: '改名项目' });
      }],
      ['A', editForest({ treeCount: '80' })],
    ],
    want: { project: '改名项目', forest: { area: '5', treeCount: '80', smallPlace: '' }, obligee: '李四', maps: 1, drawing: ['a', 'a1', 'a2'], zoneRange: SIDES },
  },
  {
    name: 'one field edited on both: the later edit wins though the other machine saved the record later',
    before: () => forestInvestigateDao.createForestInvestigateData({ projectId: P() }),
    offline: [
      ['A', editForest({ area: 'A 的面积' })],
      ['B', editForest({ area: 'B 的面积' })],
      ['A', editForest({ smallPlace: 'A 的小地名' })],
    ],
    want: { forest: { area: 'B 的面积', treeCount: '', smallPlace: 'A 的小地名' } },
  },
  {
    name: 'one field edited on both: the later edit wins when its machine also saved later',
    before: () => forestInvestigateDao.createForestInvestigateData({ projectId: P() }),
    offline: [
      ['B', editForest({ area: 'B 的面积' })],
      ['A', editForest({ smallPlace: 'A 的小地名' })],
      ['A', editForest({ area: 'A 的面积' })],
    ],
    want: { forest: { area: 'A 的面积', treeCount: '', smallPlace: 'A 的小地名' } },
  },
];

it.each(CASES.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
  on = null;
  await use('A');
  await createProject();
  await c.before?.();
  await online();
  for (const [machine, step] of c.offline) {
    await use(machine);
    await tick();
    await step();
  }
  await online();
  // Each machine opens the map, which merges its map records; then online once more.
  for (const machine of ['A', 'B'] as const) {
    await use(machine);
    await projectGeoJsonDao.deduplicateProjectData(P());
  }
  await online();
  const seen: Record<Machine, unknown> = { A: null, B: null };
  for (const machine of ['A', 'B'] as const) {
    await use(machine);
    seen[machine] = await shown();
  }
  expect(seen.A).toMatchObject(c.want);
  expect(seen.B).toEqual(seen.A);
});
