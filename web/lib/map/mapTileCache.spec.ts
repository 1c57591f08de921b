import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { baseStyle } from './baseStyle';
import { MapTileCache, type CacheMap, type NetworkEvents } from './mapTileCache';
import { FakeMap } from './testing/fakeMap';
import { fakeTileEnv, settle } from './testing/fakeTileEnv';

const TEMPLATE = 'http://127.0.0.1:17302/base/v1/img/{z}/{x}/{y}?tmsIds=w&format=webp&token=t';
const tile = (x: number) => `http://127.0.0.1:17302/base/v1/img/15/${x}/1?tmsIds=w&format=webp&token=t`;

function fakeNetwork(online = true) {
  const listeners = new Map<string, Set<() => void>>();
  const network: NetworkEvents & { online: boolean; fire(t: 'online' | 'offline'): void } = {
    online,
    isBrowserOnline: () => network.online,
    addEventListener: (t, l) => {
      if (!listeners.has(t)) listeners.set(t, new Set());
      listeners.get(t)!.add(l);
    },
    removeEventListener: (t, l) => listeners.get(t)?.delete(l),
    fire: (t) => {
      network.online = t === 'online';
      for (const l of listeners.get(t) ?? []) l();
    },
  };
  return network;
}

let caches: MapTileCache[] = [];
function setup(online = true) {
  const fake = fakeTileEnv();
  fake.setOnline(online);
  const network = fakeNetwork(online);
  const map = new FakeMap(baseStyle());
  const own = vi.fn((url: string) => ({ url, headers: { 'X-Own': '1' } }));
  map._requestManager._transformRequestFn = own;
  const cache = new MapTileCache({ tileUrl: TEMPLATE, maxConcurrentRequests: 4 }, fake.env, network);
  cache.initMapCache(map as unknown as CacheMap);
  caches.push(cache);
  return { fake, network, map, own, cache };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  for (const c of caches) c.cleanup();
  caches = [];
  vi.useRealTimers();
});

describe('MapTileCache', () => {
  it('names its folder from the template and keeps the map own transform for other resources', () => {
    const { cache, map, own } = setup();
    expect(cache.cacheDirName).toBe('127_0_0_1_base_v1_w');
    expect(map.transform!('http://x/style.json', 'Style')).toEqual({ url: 'http://x/style.json', headers: { 'X-Own': '1' } });
    expect(own).toHaveBeenCalled();
  });

  it('online, a tile goes out unchanged and is filed in the background', async () => {
    const { cache, map, fake } = setup();
    cache.setMapLoaded(true);
    expect(map.transform!(tile(1), 'Tile')).toMatchObject({ url: tile(1), credentials: 'omit' });
    await settle(100);
    expect([...fake.files.keys()]).toEqual(['127_0_0_1_base_v1_w/img_15_1_1.webp']);
    expect(map.setTilesCalls).toEqual([]);
  });

  it('offline, cached tiles are answered from memory and a new one makes the map ask again once', async () => {
    const { cache, map, fake, network } = setup();
    cache.setMapLoaded(true);
    map.transform!(tile(1), 'Tile');
    await settle(100);
    fake.setOnline(false);
    network.fire('offline');
    await settle(100);
    expect(map.setTilesCalls).toEqual(['xintu', 'labels']);
    const answered = map.transform!(tile(1), 'Tile')!;
    expect(answered.url).toMatch(/^blob:/);
    // An unseen tile: the placeholder, then one re-request of its source.
    map.setTilesCalls = [];
    map.transform!(tile(2), 'Tile');
    await settle(100);
    expect(map.setTilesCalls).toEqual(['xintu']);
    const placeholder = map.transform!(tile(2), 'Tile')!.url;
    expect(placeholder).toBe(await cache.tileCache.placeholder());
    await settle(100);
    expect(map.setTilesCalls).toEqual(['xintu']);
  });

  it('a tile service that cannot be reached counts as offline until it answers again', async () => {
    const { cache, map, fake } = setup();
    cache.setMapLoaded(true);
    map.transform!(tile(1), 'Tile');
    await settle(100);
    fake.setReply(() => 'network-error');
    map.transform!(tile(2), 'Tile');
    await settle(100);
    expect(cache.isOffline).toBe(true);
    expect(map.transform!(tile(1), 'Tile')!.url).toMatch(/^blob:/);
    fake.setReply(() => ({ status: 200, body: new Uint8Array([1]) }));
    void cache.preloadCurrentView();
    await settle(3000);
    expect(cache.isOffline).toBe(false);
    // Back online the placeholder given to tile 2 is forgotten: it is fetched for real.
    expect(map.transform!(tile(2), 'Tile')!.url).toBe(tile(2));
  });

  it.each([
    ['the web view cannot reach the tile host', { error: { message: 'Load failed' }, sourceId: 'xintu' }, true],
    ['a fetch failed', { error: { status: 0, message: 'Failed to fetch' }, sourceId: 'labels' }, true],
    ['one tile is missing', { error: { status: 404, message: 'Not Found' }, sourceId: 'xintu' }, false],
    ['a GeoJSON source failed', { error: { message: 'Load failed' }, sourceId: 'draw' }, false],
  ])('a map error where %s: offline %s', (_n, event, offline) => {
    const { cache, map } = setup();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    cache.setMapLoaded(true);
    map.fire('error', event);
    expect(cache.isOffline).toBe(offline);
  });

  it('preloads after every move once the map has loaded', async () => {
    const { cache, map, fake } = setup();
    map.fire('moveend');
    await settle(100);
    expect(fake.fetch).not.toHaveBeenCalled();
    cache.setMapLoaded(true);
    map.fire('moveend');
    await settle(3000);
    const urls = fake.fetch.mock.calls.map((c) => String(c[0]));
    expect(urls.some((u) => u.includes('/img/15/'))).toBe(true);
    expect(urls.some((u) => u.includes('/cia/16/'))).toBe(true);
  });

  it('a template on another host uses a new folder and cleanup gives the map its transform back', async () => {
    const { cache, map, own } = setup();
    const old = cache.tileCache;
    cache.changeTileSource('http://other.example/tiles/{z}/{x}/{y}.webp');
    expect(cache.cacheDirName).toBe('other_example_tiles_z');
    expect(cache.tileCache).not.toBe(old);
    cache.cleanup();
    expect(map.transform).toBe(own);
    expect(map.listeners.get('moveend')?.size ?? 0).toBe(0);
  });
});
