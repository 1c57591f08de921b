// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useMemoryPouch } from '../testing/memoryPouch';
import { cleanupAllDatabases } from '../localDatabase';
import { Project } from '../entities/project';
import { authManager } from '../session/authManager';
import { projectService } from '../projectService';
import * as daos from './index';
import { LARGE_LAYER } from './projectShpGeoJsonDao';
import { until } from '../../../../tests/lib/poll.mjs';
import { content } from '../conflicts';
import { noticeText, onDataNotice } from '../notices';
import { SAVE_INTERRUPTED } from '../chunkedStore';

// Real databases with key derivation: slower than a unit of pure logic.
vi.setConfig({ testTimeout: 30_000 });

vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

// Each test gets databases of its own user, so records never leak between tests.
let user = 1000;
beforeEach(async () => {
  useMemoryPouch();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  await authManager.setUserInfo({ uid: 3, nickname: 'u3', face: '', phone: '', companyId: 7, accessId: 1, access: { name: '组长', power: {} } });
  const { setDatabaseOwner } = await import('../localDatabase');
  setDatabaseOwner(++user);
  projectService.cleanup();
});
afterEach(async () => {
  projectService.cleanup();
  await cleanupAllDatabases();
  vi.restoreAllMocks();
});

describe('projects', () => {
  it('lists members once, creator first', () => {
    const p = new Project({ uid: 3, zUid: 4, gUid: 4, tUid: [5], dUid: [5, 9], sUid: [] });
    expect(p.getIds()).toEqual([3, 4, 5, 9]);
  });

  it.each([
    [0, '新项目'],
    [10, '待制图'],
    [40, '完成'],
    [15, '未知状态'],
  ])('status %i reads as %s', (status, text) => {
    expect(new Project({ status }).getStatusText()).toBe(text);
  });

  it('pages through the projects a user takes part in, by status, oldest first', async () => {
    for (let i = 0; i < 25; i++) {
      // Ids order by creation time to the millisecond; two in one millisecond order at random.
      const t = Date.now();
      while (Date.now() === t) await new Promise((r) => setTimeout(r, 1));
      await daos.projectDao.createFromObject({ name: 'p' + i, status: i % 2 ? 20 : 0, uid: 1, uids: i === 3 ? [] : [1, 3] });
    }
    // A drafter listed only in tUid is not a member.
    await daos.projectDao.createFromObject({ name: 'tech', status: 20, uid: 1, tUid: [3] });
    const page1 = await daos.projectDao.findByPage(1, 10, { status: 20 }, 3);
    const page2 = await daos.projectDao.findByPage(2, 10, { status: 20 }, 3);
    expect(page1.map((p) => p.name)).toEqual(['p1', 'p5', 'p7', 'p9', 'p11', 'p13', 'p15', 'p17', 'p19', 'p21']);
    expect(page2.map((p) => p.name)).toEqual(['p23']);
    expect(page1[0]).not.toHaveProperty('_rev');
  });

  it('creates the DAO on first use, and refuses a member taken before a reset', async () => {
    const find = daos.projectDao.findByPage;
    expect(await find(1, 10, {}, 3)).toEqual([]);
    daos.projectDao.reset();
    expect(() => find(1, 10, {}, 3)).toThrow('实例已销毁，调用 reset() 后首次访问会自动重建');
    expect(await daos.projectDao.findByPage(1, 10, {}, 3)).toEqual([]);
  });

  it('keeps telling a list of changes after the DAOs are re-created by a token refresh', async () => {
    const heard = vi.fn();
    daos.projectDao.addChangeListener(heard);
    projectService.cleanup();
    projectService.init();
    const db = daos.projectDao.db!;
    for (const listener of db.syncListeners) listener('change', {});
    await until('the list told', async () => heard.mock.calls.length === 1);
    daos.projectDao.removeChangeListener(heard);
    for (const listener of db.syncListeners) listener('change', {});
    await new Promise((r) => setTimeout(r, 50));
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('deletes a project without map records', async () => {
    const { id } = await daos.projectDao.createFromObject({ name: 'solo', uids: [3] });
    await expect(projectService.deleteProject(id)).resolves.toEqual({ success: true, message: '项目及相关数据已成功删除' });
    expect(await daos.projectDao.findById(id)).toEqual([]);
    await expect(daos.projectDao.delete(id)).rejects.toThrow('项目不存在或已被删除');
  });
});

describe('form records', () => {
  it('converts project information ids to numbers', async () => {
    await daos.projectInfoDao.createProjectData({ projectId: 'project_1', reasonsId: ['1', '3'], typesId: [2], otherReason: 'x', otherType: 'y' });
    const [record] = await daos.projectInfoDao.findByProjectId('project_1');
    expect(record).toMatchObject({ _id: 'projectinfo_project_1', reasonsId: [1, 3], typesId: [2], otherReason: 'x', otherType: 'y', maxDebtAmount: 0 });
  });

  it('keeps fields the entity does not know through an update', async () => {
    await daos.forestInvestigateDao.createForestInvestigateData({ projectId: 'project_2', sennlinType: '公益林' });
    const [stored] = await daos.forestInvestigateDao.getForestInvestigateDataByProjectId('project_2');
    expect(stored.sennlinType).toBe('公益林');
    await daos.forestInvestigateDao.updateForestInvestigateData({ ...stored, extra: 'kept' });
    const [again] = await daos.forestInvestigateDao.getForestInvestigateDataByProjectId('project_2');
    expect(again.extra).toBe('kept');
  });

  it('deletes layer and audit records by project, and succeeds with none', async () => {
    await daos.layerInfoDao.addLayerItems({ projectId: 'project_3', layerItems: '[]' });
    await daos.achievementAuditDao.createAchievementData({ projectId: 'project_3' });
    expect(await daos.layerInfoDao.deleteByProjectId('project_3')).toBe(1);
    expect(await daos.achievementAuditDao.deleteByProjectId('project_3')).toBe(1);
    expect(await daos.layerInfoDao.deleteByProjectId('project_none')).toBe(0);
    expect(await daos.layerInfoDao.getLayerItemsByProjectId('project_3')).toEqual([]);
  });

  it('names the record kind when deleting one that is not there', async () => {
    await expect(daos.obligeeDao.delete('obligee_nothing')).rejects.toThrow('权利人信息不存在或已被删除');
  });
});

describe('map records', () => {
  const feature = (id: string, v: string) => ({ type: 'Feature', id, properties: { v }, geometry: { type: 'Point', coordinates: [0, 0] } });

  async function twoRecords(newer: object[], older: object[]) {
    await daos.projectGeoJsonDao.createProjectGeoJson({ projectId: 'pm', geoJson: { type: 'FeatureCollection', features: older } });
    await new Promise((r) => setTimeout(r, 5));
    const [olderRead] = (await daos.projectGeoJsonDao.findByProjectId('pm')) as { _id: string; updatedAt: number }[];
    await daos.projectGeoJsonDao.createProjectGeoJson({ projectId: 'pm', geoJson: { type: 'FeatureCollection', features: newer } });
    return olderRead._id;
  }

  it('merges the newer record {a, b} with the older {b, c}: newer versions win, c is kept', async () => {
    const olderId = await twoRecords([feature('a', 'new'), feature('b', 'new')], [feature('b', 'old'), feature('c', 'old')]);
    const merged = await daos.projectGeoJsonDao.deduplicateProjectData('pm');
    expect(merged?.mergeInfo).toBe('合并了 2 条记录');
    expect(merged?.geoJson.features.map((f: { id: string; properties: { v: string } }) => f.id + f.properties.v)).toEqual(['anew', 'bnew', 'cold']);
    const all = (await daos.projectGeoJsonDao.findByProjectId('pm')) as { _id: string }[];
    expect(all.map((r) => r._id)).not.toContain(olderId);
    expect(all).toHaveLength(1);
  });

  // Replication brings a newer version of a record about to be merged away: its deletion
  // conflicts, and the newer version is merged in, not lost or left as an error.
  it.each([
    ['merges', [feature('a', 'new')], [feature('c', 'old')], ['anew', 'cold', 'dlate']],
    ['keeps the newer record', [feature('a', 'new'), feature('c', 'new')], [feature('c', 'old')], ['anew', 'cnew', 'dlate']],
  ])('%s again when a merged-away record changes under the merge', async (_, newer, older, want) => {
    const olderId = await twoRecords(newer, older);
    const db = (daos.projectGeoJsonDao as unknown as { db: { put: (doc: Record<string, unknown>) => Promise<unknown>; get: (id: string) => Promise<Record<string, unknown>> } }).db;
    const put = db.put.bind(db);
    let arrived = false;
    db.put = async (doc) => {
      if (doc._deleted && doc._id === olderId && !arrived) {
        arrived = true;
        const stored = await db.get(olderId);
        await put({ ...stored, geoJson: JSON.stringify({ type: 'FeatureCollection', features: [...older, feature('d', 'late')] }), updatedAt: Date.now() });
      }
      return put(doc);
    };
    try {
      const merged = await daos.projectGeoJsonDao.deduplicateProjectData('pm');
      expect(arrived).toBe(true);
      expect(merged?.geoJson.features.map((f: { id: string; properties: { v: string } }) => f.id + f.properties.v)).toEqual(want);
      expect((await daos.projectGeoJsonDao.findByProjectId('pm')) as unknown[]).toHaveLength(1);
    } finally {
      db.put = put;
    }
  });

  it('keeps the newer record unchanged when the older adds nothing', async () => {
    await twoRecords([feature('a', 'new'), feature('b', 'new')], [feature('b', 'old')]);
    const kept = await daos.projectGeoJsonDao.deduplicateProjectData('pm');
    expect(kept?.mergeInfo).toBeUndefined();
    expect((await daos.projectGeoJsonDao.findByProjectId('pm')) as unknown[]).toHaveLength(1);
  });

  it('gives a feature without id one of the form feature_<ms>_<digits>', async () => {
    await twoRecords([feature('a', 'new')], [{ type: 'Feature', properties: {}, geometry: null }]);
    const merged = await daos.projectGeoJsonDao.deduplicateProjectData('pm');
    expect(merged?.geoJson.features[1].id).toMatch(/^feature_\d+_[0-9a-z]{1,9}$/);
  });

  it('reads the four sides back after create and after update', async () => {
    const zoneRange = { north: '山脊', east: '河', south: '路', west: '林' };
    await daos.projectGeoJsonDao.createProjectGeoJson({ projectId: 'pz', zoneRange });
    const read = (await daos.projectGeoJsonDao.findByProjectId('pz', true)) as { zoneRange: object; mapSetting: unknown };
    expect(read.zoneRange).toEqual(zoneRange);
    expect(read.mapSetting).toBe('');
    await daos.projectGeoJsonDao.update({ ...read, mapSetting: '' });
    expect(((await daos.projectGeoJsonDao.findByProjectId('pz', true)) as { zoneRange: object }).zoneRange).toEqual(zoneRange);
  });
});

describe('shapefile records', () => {
  // A FeatureCollection whose JSON text is exactly n characters long.
  const layerOf = (n: number) => {
    const empty = JSON.stringify({ type: 'FeatureCollection', features: [], pad: '' }).length;
    return { type: 'FeatureCollection', features: [], pad: 'x'.repeat(n - empty) };
  };

  it.each([
    [LARGE_LAYER, false],
    [LARGE_LAYER + 1, true],
  ])('a layer of %i characters is chunked: %s', async (size, chunked) => {
    const layer = layerOf(size);
    expect(JSON.stringify(layer).length).toBe(size);
    await daos.projectShpGeoJsonDao.create({ projectId: 'ps', shpName: 'L' + size, shpGeoJson: layer });
    const [read] = await daos.projectShpGeoJsonDao.findByName('L' + size);
    expect(read.isChunked).toBe(chunked);
    expect(read.shpGeoJson).toEqual(layer);
  });

  it('moves a chunked layer back into its record when updated with a small one', async () => {
    await daos.projectShpGeoJsonDao.create({ projectId: 'ps', shpName: 'big', shpGeoJson: layerOf(LARGE_LAYER + 10) });
    const [read] = await daos.projectShpGeoJsonDao.findByName('big');
    await daos.projectShpGeoJsonDao.update({ _id: read._id, shpGeoJson: layerOf(100) });
    const [after] = await daos.projectShpGeoJsonDao.findByName('big');
    expect(after.isChunked).toBe(false);
    expect(after.shpGeoJson).toEqual(layerOf(100));
  });

  it('deletes a layer of one project and keeps the same name in another, chunks included', async () => {
    await daos.projectShpGeoJsonDao.create({ projectId: 'pa', shpName: 'forest', shpGeoJson: layerOf(LARGE_LAYER + 10) });
    await daos.projectShpGeoJsonDao.create({ projectId: 'pb', shpName: 'forest', shpGeoJson: layerOf(100) });
    await daos.projectShpGeoJsonDao.create({ projectId: 'pa', shpName: 'other', shpGeoJson: layerOf(100) });
    expect(await daos.projectShpGeoJsonDao.deleteByProjectAndName('pa', 'forest')).toBe(1);
    expect((await daos.projectShpGeoJsonDao.findByName('forest')).map((r) => r.projectId)).toEqual(['pb']);
    expect((await daos.projectShpGeoJsonDao.findByProjectId('pa')).map((r) => r.shpName)).toEqual(['other']);
    await expect(daos.projectShpGeoJsonDao.db!.get('chunked_projectShpGeoJson_pa_forest')).rejects.toMatchObject({ status: 404 });
    expect(await daos.projectShpGeoJsonDao.deleteByProjectAndName('pa', 'forest')).toBe(0);
  });

  it('repairs a chunked record whose head is gone', async () => {
    await daos.projectShpGeoJsonDao.create({ projectId: 'ps', shpName: 'lost', shpGeoJson: layerOf(LARGE_LAYER + 10) });
    const db = daos.projectShpGeoJsonDao.db!;
    await db.remove(await db.get('chunked_projectShpGeoJson_ps_lost'));
    const [read] = await daos.projectShpGeoJsonDao.findByName('lost');
    expect(read.shpGeoJson).toBe('');
    expect(read.errorMessage).toMatch(/^分块数据检索失败: /);
    const [again] = await daos.projectShpGeoJsonDao.findByName('lost');
    expect(again.isChunked).toBe(false);
    expect(again.errorMessage).toBeUndefined();
  });
});

describe('edits from several machines', () => {
  const P = 'project_edits';
  const obligeeId = 'obligee_' + P;

  async function created() {
    await daos.obligeeDao.createObligeeData({ projectId: P, obligeeName: '李四', obligeePhone: '13800000000', obligeeAddress: '西山' });
    const [loaded] = await daos.obligeeDao.getObligeeByProjectId(P);
    return loaded;
  }

  // Another machine's edit, as replication writes it.
  async function elsewhere(fields: Record<string, unknown>) {
    const db = daos.obligeeDao.db!;
    const stored = await db.get(obligeeId);
    await db.put({ ...stored, ...fields, updatedAt: Date.now() });
  }

  it('keeps a field changed elsewhere while a form was open, and merges this form’s own change', async () => {
    const loaded = await created();
    await elsewhere({ obligeePhone: '13911112222' });
    const result = await daos.obligeeDao.updateObligee({ ...loaded, obligeeName: '张三' });
    expect(result.conflicts).toBeUndefined();
    const [saved] = await daos.obligeeDao.getObligeeByProjectId(P);
    expect(saved).toMatchObject({ obligeeName: '张三', obligeePhone: '13911112222', obligeeAddress: '西山' });
  });

  it('tells the user when both changed the same field, and keeps this edit', async () => {
    const { onDataNotice } = await import('../notices');
    const heard: unknown[] = [];
    const stop = onDataNotice((n) => heard.push(n));
    const loaded = await created();
    await elsewhere({ obligeePhone: '13911112222' });
    const result = await daos.obligeeDao.updateObligee({ ...loaded, obligeePhone: '13700000000' });
    stop();
    expect(result.conflicts).toEqual(['obligeePhone']);
    expect(heard).toEqual([{ kind: 'edit-conflict', id: obligeeId, fields: ['obligeePhone'] }]);
    expect((await daos.obligeeDao.getObligeeByProjectId(P))[0].obligeePhone).toBe('13700000000');
  });

  it('reports a save that could not be written instead of answering success', async () => {
    const loaded = await created();
    const db = daos.obligeeDao.db!;
    vi.spyOn(db.db, 'put').mockRejectedValue(Object.assign(new Error('disk full'), { status: 500 }));
    await expect(daos.obligeeDao.updateObligee({ ...loaded, obligeeName: 'x' })).rejects.toThrow('disk full');
    await expect(daos.projectInfoDao.update({ _id: 'projectinfo_none' })).rejects.toMatchObject({ status: 404 });
  });

  it('resolves versions made offline on two machines into one, the same on both, and deletes the losing one', async () => {
    const { getLocalDatabase } = await import('../localDatabase');
    const { rawHandle } = await import('../testing/memoryPouch');
    await created();
    const a = daos.obligeeDao.db!;
    const b = getLocalDatabase('obligee_machine_b_' + user, false);
    await b.ensureDBConnection();
    await b.encryptionReady;
    const remote = rawHandle('remote_obligee_' + user);
    await a.db.replicate.to(remote);
    await b.db.replicate.from(remote);
    // Offline: A changes the phone through its form, B the address.
    const [loadedA] = await daos.obligeeDao.getObligeeByProjectId(P);
    await daos.obligeeDao.updateObligee({ ...loadedA, obligeePhone: '13911112222' });
    const atB = await b.get(obligeeId);
    await b.put({ ...atB, obligeeAddress: '东山', updatedAt: Date.now() + 5 });
    // Online again.
    for (const db of [a, b]) await db.db.replicate.to(remote);
    for (const db of [a, b]) await db.db.replicate.from(remote);
    const [readA] = await daos.obligeeDao.getObligeeByProjectId(P);
    const readB = await b.get(obligeeId);
    expect(readA).toMatchObject({ obligeePhone: '13911112222', obligeeAddress: '东山', obligeeName: '李四' });
    expect(readB).toMatchObject({ obligeePhone: '13911112222', obligeeAddress: '东山' });
    // Both machines resolved the same way; their two resolutions meet once more and
    // settle, as live replication does until it is quiet.
    for (let round = 0; round < 3; round++) {
      for (const db of [a, b]) {
        await until('the losing versions deleted', async () => !(await db.db.get(obligeeId, { conflicts: true }))._conflicts);
        await db.db.replicate.to(remote);
      }
      for (const db of [a, b]) await db.db.replicate.from(remote);
    }
    expect((await remote.get(obligeeId, { conflicts: true }))._conflicts).toBeUndefined();
    expect(content(await a.get(obligeeId))).toEqual(content(await b.get(obligeeId)));
  });
});

describe('map records from two machines', () => {
  const outline = (id: string, n: number) => ({
    type: 'Feature',
    id,
    properties: {},
    geometry: { type: 'Polygon', coordinates: [[...Array.from({ length: n }, (_, i) => [i, i * 2]), [0, 0]]] },
  });
  const points = (prefix: string, n: number) =>
    Array.from({ length: n }, (_, i) => ({
      type: 'Feature',
      id: prefix + i,
      properties: { markNumber: 'J' + (i + 1), markType: 'none' },
      geometry: { type: 'Point', coordinates: [i, i] },
    }));

  it('takes the newest drawing whole, and keeps other features of the older record', async () => {
    const note = { type: 'Feature', id: 'note', properties: { text: '界桩' }, geometry: { type: 'Point', coordinates: [9, 9] } };
    await daos.projectGeoJsonDao.createProjectGeoJson({ projectId: 'pd', geoJson: { type: 'FeatureCollection', features: [outline('a', 4), ...points('a', 4), note] } });
    await new Promise((r) => setTimeout(r, 5));
    await daos.projectGeoJsonDao.createProjectGeoJson({ projectId: 'pd', geoJson: { type: 'FeatureCollection', features: [outline('b', 6), ...points('b', 6)] } });
    const merged = await daos.projectGeoJsonDao.deduplicateProjectData('pd');
    const features = merged!.geoJson.features as Array<{ id: string; geometry: { type: string }; properties: { markNumber?: string } }>;
    expect(features.filter((f) => f.geometry.type === 'Polygon').map((f) => f.id)).toEqual(['b']);
    expect(features.filter((f) => f.properties.markNumber).map((f) => f.id + f.properties.markNumber)).toEqual(['b0J1', 'b1J2', 'b2J3', 'b3J4', 'b4J5', 'b5J6']);
    expect(features.map((f) => f.id)).toContain('note');
    expect((await daos.projectGeoJsonDao.findByProjectId('pd')) as unknown[]).toHaveLength(1);
  });
});

describe('shapefile layers and their chunks', () => {
  const big = () => ({ type: 'FeatureCollection', features: [], pad: 'x'.repeat(LARGE_LAYER + 10) });
  async function chunks() {
    const { rows } = await daos.projectShpGeoJsonDao.db!.db.allDocs({ include_docs: true });
    return rows.filter((r) => r.doc?.type === 'document_chunk' || r.doc?.type === 'chunked_document').length;
  }

  it('leaves no chunks behind when the record of a new large layer cannot be written', async () => {
    const db = daos.projectShpGeoJsonDao.db!;
    const put = db.db.put.bind(db.db);
    vi.spyOn(db.db, 'put').mockImplementation(async (doc: object) => {
      if ((doc as { _id: string })._id.startsWith('projectShpGeoJson_')) throw new Error('disk full');
      return put(doc);
    });
    await expect(daos.projectShpGeoJsonDao.create({ projectId: 'pc', shpName: 'L', shpGeoJson: big() })).rejects.toThrow('disk full');
    expect(await chunks()).toBe(0);
  });

  // Ten chunks: two writes of chunks.
  const county = () => ({ type: 'FeatureCollection', features: [{ type: 'Feature', properties: { xiao_ban: '小班00042' }, geometry: null }], pad: 'x'.repeat(5_000_000) });
  const storedIds = async () => (await daos.projectShpGeoJsonDao.db!.db.allDocs()).rows.map((r) => r.id);

  it.each([
    // The store closes (sign-out) once the first chunks are written.
    ['closed by a sign-out in the middle', 'none'],
    // The page quits once the record is written, before the save has tidied up.
    ['cut short after its record', 'whole'],
  ])('settles at the next opening a save %s, and says so', async (_label, outcome) => {
    const notices: string[] = [];
    const stop = onDataNotice((n) => notices.push(noticeText(n)));
    const db = daos.projectShpGeoJsonDao.db!;
    const [bulk, remove] = [db.bulkDocs.bind(db), db.db.remove.bind(db.db)];
    let closing: Promise<void> | null = null;
    if (outcome === 'none') {
      vi.spyOn(db, 'bulkDocs').mockImplementation(async (docs: object[]) => {
        const result = await bulk(docs);
        closing ??= cleanupAllDatabases();
        return result;
      });
    } else {
      vi.spyOn(db.db, 'remove').mockImplementation(async (doc: object) => {
        if ((doc as { _id: string })._id.startsWith('saving_')) throw new Error('quit');
        return remove(doc);
      });
    }
    const saving = daos.projectShpGeoJsonDao.saveLayer({ projectId: 'pq', shpName: 'cells', shpGeoJson: county() });
    if (outcome === 'none') await expect(saving).rejects.toThrow(SAVE_INTERRUPTED);
    else await saving;
    await closing;
    vi.restoreAllMocks();
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    projectService.cleanup();
    await cleanupAllDatabases();
    expect(await storedIds()).toContain('saving_chunked_projectShpGeoJson_pq_cells');

    const found = await daos.projectShpGeoJsonDao.findByProjectId('pq');
    stop();
    if (outcome === 'whole') {
      expect(found.map((r) => r.shpGeoJson)).toEqual([county()]);
      expect(notices).toEqual(['图层 cells 上次保存时被中断，已完整保存']);
    } else {
      expect(found).toEqual([]);
      expect(notices).toEqual(['图层 cells 上次未保存完成，已放弃，请重新导入']);
    }
    const left = await storedIds();
    expect(left.filter((id) => id.startsWith('saving_'))).toEqual([]);
    if (outcome === 'none') expect(left).toEqual([]);
  });

  it('tells the share written as it goes, and a deletion asked meanwhile comes after the save', async () => {
    const shares: number[] = [];
    const saving = daos.projectShpGeoJsonDao.saveLayer({ projectId: 'pr', shpName: 'cells', shpGeoJson: county() }, (done) => shares.push(done));
    const deleting = daos.projectShpGeoJsonDao.deleteByProjectAndName('pr', 'cells');
    await saving;
    expect(shares).toEqual([0.8, 1]);
    expect(await deleting).toBe(1);
    expect(await storedIds()).toEqual([]);
  });

  it('finds a layer through its index without ever decrypting its chunks', async () => {
    const db = daos.projectShpGeoJsonDao.db!;
    await db.encryptionReady;
    const decrypt = db.key!.decryptAny.bind(db.key!);
    const opened: number[] = [];
    vi.spyOn(db.key!, 'decryptAny').mockImplementation(async (sealed: string) => {
      opened.push(sealed.length);
      return decrypt(sealed);
    });
    await daos.projectShpGeoJsonDao.saveLayer({ projectId: 'pi', shpName: 'cells', shpGeoJson: county() });
    const found = await daos.projectShpGeoJsonDao.deduplicateShpData('pi', 'cells');
    expect(found?._id).toBe('projectShpGeoJson_pi_cells');
    expect(opened.filter((n) => n > 100_000)).toEqual([]);
    // The layer itself still reads back whole.
    expect((await daos.projectShpGeoJsonDao.findByProjectId('pi')).map((r) => r.shpGeoJson)).toEqual([county()]);
    expect(opened.filter((n) => n > 100_000)).toHaveLength(10);
  });

  it('keeps the record when its chunks could not all be removed, so the deletion can run again', async () => {
    await daos.projectShpGeoJsonDao.create({ projectId: 'pc', shpName: 'L', shpGeoJson: big() });
    const db = daos.projectShpGeoJsonDao.db!;
    const spy = vi.spyOn(db, 'removeStrict').mockRejectedValueOnce(new Error('disk busy'));
    await expect(daos.projectShpGeoJsonDao.deleteByName('L')).rejects.toThrow();
    spy.mockRestore();
    expect(await daos.projectShpGeoJsonDao.findByName('L')).toHaveLength(1);
    await daos.projectShpGeoJsonDao.deleteByName('L');
    expect(await daos.projectShpGeoJsonDao.findByName('L')).toHaveLength(0);
    expect(await chunks()).toBe(0);
  });
});

describe('the project list index', () => {
  async function some(n: number) {
    const made: string[] = [];
    for (let i = 0; i < n; i++) {
      const t = Date.now();
      while (Date.now() === t) await new Promise((r) => setTimeout(r, 1));
      const { id } = await daos.projectDao.createFromObject({
        name: (i % 3 === 0 ? '西山林场' : '东坡') + i,
        status: i % 2 ? 20 : 0,
        uid: 1,
        uids: i % 4 === 3 ? [1] : [1, 3],
        zUid: i === 5 ? 3 : 0,
      });
      made.push(id);
    }
    return made;
  }

  // What the list must show: the same rule as a query over every project.
  async function expected(selector: { status?: number; name?: string }, uid: number, page: number, size: number) {
    const all = await daos.projectDao.getAll();
    return all
      .filter((p) => p.uid === uid || p.uids.includes(uid) || p.zUid === uid || p.gUid === uid)
      .filter((p) => selector.status === undefined || p.status === selector.status)
      .filter((p) => selector.name === undefined || p.name.includes(selector.name))
      .map((p) => p._id)
      .slice((page - 1) * size, page * size);
  }

  it.each([
    ['every project of the user', {}, 1],
    ['the second page', {}, 2],
    ['one status', { status: 20 }, 1],
    ['one status, second page', { status: 20 }, 2],
    ['a name search', { name: '西山' }, 1],
    ['a name search, second page', { name: '东坡' }, 2],
    ['a name search with a status', { name: '西山', status: 0 }, 1],
  ] as Array<[string, { status?: number; name?: string }, number]>)('lists %s as a query over all projects would', async (_label, selector, page) => {
    await some(14);
    const { projectListing } = await import('./projectListing');
    const listing = await projectListing(daos.projectDao.db!);
    await until('the name table', async () => listing!.names.ready);
    const query: Record<string, unknown> = {};
    if (selector.status !== undefined) query.status = selector.status;
    if (selector.name !== undefined) query.name = { $regex: new RegExp(selector.name, 'i') };
    for (const p of [1, page]) {
      const found = await daos.projectDao.findByPage(p, 4, { ...query }, 3);
      expect(found.map((x) => x._id)).toEqual(await expected(selector, 3, p, 4));
    }
  });

  it('starts a name search over when a project is renamed between its pages', async () => {
    await some(14);
    const search = () => ({ name: { $regex: /东坡/ } });
    const page = async (p: number) => (await daos.projectDao.findByPage(p, 2, search(), 3)).map((x) => x._id);
    expect(await page(1)).toEqual(await expected({ name: '东坡' }, 3, 1, 2));
    expect(await page(2)).toEqual(await expected({ name: '东坡' }, 3, 2, 2));
    const [next] = await expected({ name: '东坡' }, 3, 2, 2);
    const [project] = await daos.projectDao.findById(next);
    const { names: _names, ...fields } = project;
    void _names;
    await daos.projectDao.update({ ...fields, name: '改名' });
    expect(await page(1)).toEqual(await expected({ name: '东坡' }, 3, 1, 2));
    expect(await page(2)).toEqual(await expected({ name: '东坡' }, 3, 2, 2));
    expect(await page(2)).not.toContain(next);
  });

  it('keeps no member, status or name in the clear, and follows edits and deletions', async () => {
    const ids = await some(6);
    const { projectListing } = await import('./projectListing');
    await (await projectListing(daos.projectDao.db!))!.index.caughtUp();
    expect((await daos.projectDao.findByPage(1, 10, { status: 20 }, 3)).map((p) => p._id)).toEqual(await expected({ status: 20 }, 3, 1, 10));
    const { rawHandle } = await import('../testing/memoryPouch');
    const raw = await rawHandle('u' + user + '_varnel_index_project_members').allDocs({ include_docs: true });
    const text = JSON.stringify(raw.rows);
    for (const clear of ['西山', '东坡', 's3|20', '"3"']) expect(text).not.toContain(clear);
    // Hashed terms are random-looking text that may hold "m3" by chance; a term kept in
    // the clear would open a key of its own.
    for (const row of raw.rows) for (const clear of ['m3', 's3|20']) expect(row.id.startsWith('k' + clear + '\u0000')).toBe(false);

    const [first] = await daos.projectDao.findById(ids[1]);
    const { names: _names, ...fields } = first;
    void _names;
    await daos.projectDao.update({ ...fields, status: 0 });
    await daos.projectDao.delete(ids[3]);
    expect((await daos.projectDao.findByPage(1, 10, { status: 20 }, 3)).map((p) => p._id)).toEqual(await expected({ status: 20 }, 3, 1, 10));
    expect((await daos.projectDao.findByPage(1, 10, {}, 3)).map((p) => p._id)).not.toContain(ids[3]);
  });

  it('tells a list of a replicated change only once the index has it', async () => {
    await some(1);
    const db = daos.projectDao.db!;
    const seen: number[] = [];
    daos.projectDao.addChangeListener(() => void daos.projectDao.findByPage(1, 50, {}, 3).then((list) => seen.push(list.length)));
    // A record as replication writes it, and the event that follows.
    await db.put({ ...new Project({ name: 'from B', uid: 3 }) });
    for (const listener of db.syncListeners) listener('change', { direction: 'pull' });
    await until('the list re-read', async () => seen.length > 0);
    expect(seen[0]).toBe(2);
  });

  it('follows the projects from the moment the database opens, and reads itself back after a restart', async () => {
    const ids = await some(6);
    const db = daos.projectDao.db!;
    const { projectListing } = await import('./projectListing');
    const seq = async (handle: typeof db) => ((await handle.db.info()) as { update_seq: number }).update_seq;
    // No list asked for: the index caught up on its own and stored itself.
    await until('the index caught up', async () => (await projectListing(db))!.index.settledAt(await seq(db)));
    projectService.cleanup();
    const { LocalDatabase, getLocalDatabase } = await import('../localDatabase');
    await LocalDatabase.closeDatabase('project');
    const reopened = getLocalDatabase('project');
    const changes = vi.spyOn(reopened.db, 'changes');
    const allDocs = vi.spyOn(reopened.db, 'allDocs');
    expect((await daos.projectDao.findByPage(1, 10, {}, 1)).map((p) => p._id)).toEqual(ids);
    expect((await daos.projectDao.findByPage(1, 10, { name: { $regex: /西山/ } }, 1)).map((p) => p.name)).toEqual(['西山林场0', '西山林场3']);
    const fromStart = changes.mock.calls.filter(([options]) => (options as { since?: unknown }).since === 0);
    expect(fromStart).toEqual([]);
    // Only the page's projects were read (by id), never all of them.
    const everyProject = allDocs.mock.calls.filter(([options]) => (options as { include_docs?: boolean; keys?: unknown }).include_docs && !(options as { keys?: unknown }).keys);
    expect(everyProject).toEqual([]);
  });

  it('answers a page it has caught up for without waiting for its buckets to be saved', async () => {
    await some(3);
    const { projectListing } = await import('./projectListing');
    const db = daos.projectDao.db!;
    const { index } = (await projectListing(db))!;
    const seq = async () => ((await db.db.info()) as { update_seq: number }).update_seq;
    await until('the index settled', async () => index.settledAt(await seq()));
    const handle = (index as unknown as { handle: { bulkDocs: (docs: object[]) => Promise<unknown> } }).handle;
    const bulkDocs = handle.bulkDocs.bind(handle);
    let open = () => undefined as void;
    const gate = new Promise<void>((resolve) => (open = resolve));
    const saving = vi.spyOn(handle, 'bulkDocs').mockImplementation(async (docs) => {
      await gate;
      return bulkDocs(docs);
    });
    await some(1);
    // The new project is in the index, and its buckets are being written.
    await until('the save started', async () => saving.mock.calls.length > 0);
    const page = await Promise.race([daos.projectDao.findByPage(1, 10, {}, 3), new Promise((r) => setTimeout(() => r('waited'), 3000))]);
    open();
    expect(page).not.toBe('waited');
    expect(page as unknown[]).toHaveLength(4);
  });

  it('saves its buckets once left alone, not between the pages being read', async () => {
    await some(2);
    const db = daos.projectDao.db!;
    const { projectListing } = await import('./projectListing');
    const { index } = (await projectListing(db))!;
    const seq = async () => ((await db.db.info()) as { update_seq: number }).update_seq;
    await until('the index settled', async () => index.settledAt(await seq()));
    const handle = (index as unknown as { handle: { bulkDocs: (docs: object[]) => Promise<unknown> } }).handle;
    const saving = vi.spyOn(handle, 'bulkDocs');
    await some(1);
    for (let i = 0; i < 5; i++) {
      expect(await daos.projectDao.findByPage(1, 10, {}, 3)).toHaveLength(3);
      await new Promise((r) => setTimeout(r, 500));
    }
    expect(saving).not.toHaveBeenCalled();
    await until('the quiet-time save', async () => index.settledAt(await seq()));
    expect(saving).toHaveBeenCalled();
  });

  it('reads back buckets stored in the earlier box form without a rebuild, and saves in the AES form', async () => {
    const ids = await some(4);
    const db = daos.projectDao.db!;
    const { projectListing } = await import('./projectListing');
    const seq = async () => ((await db.db.info()) as { update_seq: number }).update_seq;
    await until('the index settled', async () => (await projectListing(db))!.index.settledAt(await seq()));
    const key = db.key!.subKey('index members');
    projectService.cleanup();
    const { LocalDatabase, getLocalDatabase } = await import('../localDatabase');
    await LocalDatabase.closeDatabase('project');
    const { rawHandle } = await import('../testing/memoryPouch');
    const raw = rawHandle('u' + user + '_varnel_index_project_members');
    const buckets = (await raw.allDocs({ include_docs: true, startkey: 'bucket_', endkey: 'bucket_\uffff' })).rows.map((r) => r.doc as unknown as { payload: string });
    expect(buckets.length).toBeGreaterThan(0);
    expect(buckets.every((b) => b.payload.startsWith('aes:'))).toBe(true);
    await raw.bulkDocs(await Promise.all(buckets.map(async (b) => ({ ...b, payload: await key.encrypt(await key.decryptAny(b.payload)) }))));

    const reopened = getLocalDatabase('project');
    const changes = vi.spyOn(reopened.db, 'changes');
    expect((await daos.projectDao.findByPage(1, 10, {}, 1)).map((p) => p._id)).toEqual(ids);
    expect(changes.mock.calls.filter(([options]) => (options as { since?: unknown }).since === 0)).toEqual([]);
  });

  it('answers a page with every project written before it was asked for', async () => {
    await some(1);
    const db = daos.projectDao.db!;
    const made = Array.from({ length: 120 }, (_, i) => ({ ...new Project({ name: 'bulk' + i, uid: 3 }), _id: 'project_9' + String(i).padStart(4, '0') }));
    await db.bulkDocs(made);
    const listed = await daos.projectDao.findByPage(1, 200, {}, 3);
    expect(listed.filter((p) => p.name.startsWith('bulk'))).toHaveLength(120);
  });

  // Records arriving for longer than the check used to try (a first replication of many
  // projects): the check runs in the quiet after them.
  it('checks the index once the projects are quiet, however long they were busy', async () => {
    const { indexCheck, projectListing } = await import('./projectListing');
    const timing = { ...indexCheck };
    Object.assign(indexCheck, { after: 20, longest: 60 });
    try {
      const { index } = (await projectListing(daos.projectDao.db!))!;
      const verify = vi.spyOn(index, 'verify');
      // Ten tries would have ended after 1.1 s; a write every few milliseconds keeps the
      // buckets unsaved, so the index is never quiet meanwhile.
      const busy = Date.now() + 2000;
      while (Date.now() < busy) await some(1);
      expect(verify).not.toHaveBeenCalled();
      await until('the check', async () => verify.mock.calls.length > 0, 15_000);
      expect(await verify.mock.results[0].value).toBe(true);
    } finally {
      Object.assign(indexCheck, timing);
    }
  });

  it('rebuilds an index that drifted from the projects', async () => {
    const ids = await some(5);
    const { projectListing } = await import('./projectListing');
    const listing = (await projectListing(daos.projectDao.db!))!;
    expect(await listing.index.verify(ids)).toBe(true);
    // Entries lost underneath (a damaged index store).
    const { rawHandle } = await import('../testing/memoryPouch');
    const raw = rawHandle('u' + user + '_varnel_index_project_members');
    const { rows } = await raw.allDocs({});
    await raw.bulkDocs(rows.slice(0, 4).map((r) => ({ _id: r.id, _rev: (r as unknown as { value: { rev: string } }).value.rev, _deleted: true })));
    expect(await listing.index.verify(ids)).toBe(false);
    expect(await listing.index.verify(ids)).toBe(true);
    expect((await daos.projectDao.findByPage(1, 10, {}, 1)).map((p) => p._id)).toEqual(ids);
  });
});

describe('reads that do not grow with the number of projects', () => {
  it('reads forms by id, and map and layer records by their project index, never by a query', async () => {
    await daos.obligeeDao.createObligeeData({ projectId: 'pr' });
    await daos.projectGeoJsonDao.createProjectGeoJson({ projectId: 'pr', mapSetting: { zoom: 3 } });
    await daos.projectGeoJsonDao.createProjectGeoJson({ projectId: 'other', mapSetting: { zoom: 4 } });
    await daos.projectShpGeoJsonDao.create({ projectId: 'pr', shpName: 'L', shpGeoJson: { type: 'FeatureCollection', features: [] } });
    // Built in the background on first use (meanwhile reads query as before).
    await daos.projectGeoJsonDao.findByProjectId('pr');
    await daos.projectShpGeoJsonDao.findByName('L');
    for (const [db, name] of [[daos.projectGeoJsonDao.db!, 'project'], [daos.projectShpGeoJsonDao.db!, 'layer']] as const) {
      await (await db.index(name, () => []))!.caughtUp();
    }
    const finds = [daos.obligeeDao.db!, daos.projectGeoJsonDao.db!, daos.projectShpGeoJsonDao.db!].map((db) => vi.spyOn(db, 'find'));
    expect(await daos.obligeeDao.getObligeeByProjectId('pr')).toHaveLength(1);
    expect(await daos.obligeeDao.getObligeeByProjectId('none')).toEqual([]);
    expect(((await daos.projectGeoJsonDao.findByProjectId('pr')) as Array<{ mapSetting: unknown }>).map((r) => r.mapSetting)).toEqual([{ zoom: 3 }]);
    expect((await daos.projectShpGeoJsonDao.findByProjectId('pr')).map((r) => r.shpName)).toEqual(['L']);
    expect((await daos.projectShpGeoJsonDao.findByName('L')).map((r) => r.projectId)).toEqual(['pr']);
    for (const find of finds) expect(find).not.toHaveBeenCalled();
  });
});
