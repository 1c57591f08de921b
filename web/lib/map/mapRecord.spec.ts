import type { Feature, FeatureCollection } from 'geojson';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMapRecordWriter } from './mapRecord';
import { MapRecordSession, type MapRecordSessionDeps } from './mapRecordSession';
import { fakeMapRecordDao } from './testing/fakeMapRecordDao';

const parcel = (x: number): Feature => ({ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [[[x, 24], [x + 0.01, 24], [x, 24.01], [x, 24]]] } });
const fc = (...features: Feature[]): FeatureCollection => ({ type: 'FeatureCollection', features });

describe('updateMapRecord', () => {
  it('creates the record once, then changes only the fields it is given', async () => {
    const { dao, records, calls } = fakeMapRecordDao();
    const update = createMapRecordWriter(() => dao);
    await update('p1', { mapSetting: { scale: '1:5000' } });
    await update('p1', { zoneRange: { north: 'N' } });
    await update('p1', { zoneRange: { north: 'N' } });
    expect(records).toHaveLength(1);
    expect(records[0]).toMatchObject({ mapSetting: { scale: '1:5000' }, zoneRange: { north: 'N' } });
    expect(calls).toEqual(['create', 'update']);
  });

  it('writes of one project run one after another, so none is lost', async () => {
    const { dao, records, hooks } = fakeMapRecordDao();
    const update = createMapRecordWriter(() => dao);
    await update('p1', { geoJson: fc(parcel(1)) });
    hooks.beforeWrite = () => new Promise((r) => setTimeout(r, 5));
    await Promise.all([update('p1', { geoJson: fc(parcel(2)) }), update('p1', { zoneRange: { west: 'W' } }), update('p1', { investData: { a: { notes: 'x' } } })]);
    expect(records[0].geoJson).toEqual(fc(parcel(2)));
    expect(records[0].zoneRange).toEqual({ west: 'W' });
    expect(records[0].investData).toEqual({ a: { notes: 'x' } });
  });

  it('a write that reports nothing is tried once more, then fails', async () => {
    const { dao, records, hooks } = fakeMapRecordDao();
    const update = createMapRecordWriter(() => dao);
    await update('p1', { zoneRange: { north: 'a' } });
    hooks.failUpdates = 1;
    await update('p1', { zoneRange: { north: 'b' } });
    expect(records[0].zoneRange).toEqual({ north: 'b' });
    hooks.failUpdates = 2;
    await expect(update('p1', { zoneRange: { north: 'c' } })).rejects.toThrow('保存地理信息失败');
    // The queue goes on after a failure.
    await update('p1', { zoneRange: { north: 'd' } });
    expect(records[0].zoneRange).toEqual({ north: 'd' });
  });

  it('without create, a project that has no record stays without one', async () => {
    const { dao, records } = fakeMapRecordDao();
    await expect(createMapRecordWriter(() => dao)('p1', { geoJson: '' }, { create: false })).resolves.toBeNull();
    expect(records).toHaveLength(0);
  });
});

function session(projectId = 'p1', store = fakeMapRecordDao()) {
  let drawing: FeatureCollection | null = fc();
  const deps = {
    dao: store.dao,
    updateMapRecord: createMapRecordWriter(() => store.dao),
    getDrawFeatures: () => drawing,
    finishDrawing: vi.fn(async (features: Feature[]) => {
      drawing = fc(...features);
      await s.saveDrawing();
    }),
    applyMapSetting: vi.fn(),
    updateInvestData: vi.fn(),
    setLocationMapNotes: vi.fn(),
    setZoneRange: vi.fn(),
    flyTo: vi.fn(),
    toastError: vi.fn(),
  } satisfies MapRecordSessionDeps;
  const s = new MapRecordSession(projectId, deps);
  return { s, deps, store, draw: (next: FeatureCollection) => (drawing = next) };
}

describe('the map view and the stored drawing', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout'] }));
  afterEach(() => vi.useRealTimers());

  it('a project never drawn opens without a record; the first drawing creates it, later ones update it', async () => {
    const { s, store, draw } = session();
    await s.load();
    expect(store.records).toHaveLength(0);
    draw(fc(parcel(1)));
    await s.saveDrawing();
    draw(fc(parcel(2)));
    await s.saveDrawing();
    expect(store.calls).toEqual(['create', 'update']);
    expect(store.records[0].geoJson).toEqual(fc(parcel(2)));
  });

  it('clearing right after the first drawing of a session clears the stored drawing', async () => {
    const { s, store, draw } = session();
    await s.load();
    draw(fc(parcel(1)));
    await s.saveDrawing();
    draw(fc());
    await s.clearDrawing();
    expect(store.records[0].geoJson).toBe('');
    // Reopening finds nothing to draw.
    const again = session('p1', store);
    await again.s.load();
    expect(again.deps.finishDrawing).not.toHaveBeenCalled();
  });

  it('finishing a drawing identical to the stored one writes nothing', async () => {
    const { s, store, draw } = session();
    draw(fc(parcel(1)));
    await s.saveDrawing();
    await s.saveDrawing();
    expect(store.calls).toEqual(['create']);
  });

  it('an edit undone while its save is under way is stored undone', async () => {
    const { s, store, draw } = session();
    draw(fc(parcel(1)));
    await s.saveDrawing();
    // A hole cut, then at once a clip that gives back the stored outline.
    store.hooks.beforeWrite = () => new Promise((r) => setTimeout(r, 50));
    draw(fc(parcel(2)));
    const hole = s.saveDrawing();
    draw(fc(parcel(1)));
    const clip = s.saveDrawing();
    await vi.advanceTimersByTimeAsync(200);
    await Promise.all([hole, clip]);
    expect(store.records[0].geoJson).toEqual(fc(parcel(1)));
  });

  it('a clear while the first drawing is still being saved leaves nothing stored', async () => {
    const { s, store, draw } = session();
    store.hooks.beforeWrite = () => new Promise((r) => setTimeout(r, 50));
    draw(fc(parcel(1)));
    const first = s.saveDrawing();
    draw(fc());
    const clear = s.clearDrawing();
    await vi.advanceTimersByTimeAsync(200);
    await Promise.all([first, clear]);
    expect(store.records[0].geoJson).toBe('');
  });

  it('a drawing whose save failed is saved again when finished again', async () => {
    const { s, store, deps, draw } = session();
    draw(fc(parcel(1)));
    await s.saveDrawing();
    store.hooks.failUpdates = 2;
    draw(fc(parcel(2)));
    await s.saveDrawing();
    expect(deps.toastError).toHaveBeenCalledWith('保存地理信息失败，请重试');
    await s.saveDrawing();
    expect(store.records[0].geoJson).toEqual(fc(parcel(2)));
  });

  it('loading commits the stored drawing once, skips its save, applies the stored fields and flies to it', async () => {
    const store = fakeMapRecordDao();
    await store.dao.createProjectGeoJson({ projectId: 'p1', geoJson: fc(parcel(102)), mapSetting: { scale: '1:10000' }, zoneRange: { north: 'N' }, investData: '', locationMapNotes: { a: 1 } });
    store.calls.length = 0;
    const { s, deps } = session('p1', store);
    await s.load();
    expect(deps.finishDrawing).toHaveBeenCalledTimes(1);
    expect(store.calls).toEqual([]);
    expect(deps.applyMapSetting).toHaveBeenCalledWith({ scale: '1:10000' });
    // The drawing's consumers see the project's own settings.
    expect(deps.applyMapSetting.mock.invocationCallOrder[0]).toBeLessThan(deps.finishDrawing.mock.invocationCallOrder[0]);
    expect(deps.setZoneRange).toHaveBeenCalledWith({ north: 'N' });
    expect(deps.setLocationMapNotes).toHaveBeenCalledWith({ a: 1 });
    expect(deps.updateInvestData).not.toHaveBeenCalled();
    expect(deps.flyTo).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1000);
    const [[[lng, lat]]] = deps.flyTo.mock.calls;
    expect([lng, lat].map((v) => v.toFixed(3))).toEqual(['102.005', '24.005']);
  });

  it('a failed save tells the user, and a network failure says it will sync later', async () => {
    const { s, deps, draw } = session();
    deps.updateMapRecord = vi.fn().mockRejectedValue(Object.assign(new Error('offline'), { name: 'network_error' }));
    draw(fc(parcel(1)));
    await s.saveDrawing();
    expect(deps.toastError.mock.calls).toEqual([['保存地理信息失败，请重试'], ['网络连接问题，数据将在连接恢复后同步']]);
  });

  it('a failing read leaves the empty record and is only logged', async () => {
    const { s, deps } = session();
    deps.dao.findByProjectId = () => Promise.reject(new Error('db closed'));
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    await s.load();
    expect(spy).toHaveBeenCalledWith('加载地理信息失败:', expect.any(Error));
    expect(s.current.geoJson).toBe('');
  });
});
