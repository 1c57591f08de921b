import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LRUCache, TileCache } from './tileCache';
import { fakeTileEnv, settle } from './testing/fakeTileEnv';

const tile = (z: number, x: number, y: number, kind = 'img') => `http://127.0.0.1:17302/base/v1/${kind}/${z}/${x}/${y}?tmsIds=w&format=webp&token=t`;
const TEMPLATE = 'http://127.0.0.1:17302/base/v1/img/{z}/{x}/{y}?tmsIds=w&format=webp&token=t';

let caches: TileCache[] = [];
function make(fake = fakeTileEnv(), options: ConstructorParameters<typeof TileCache>[0] = {}) {
  const cache = new TileCache({ cacheDirName: '127_0_0_1_base_v1_w', ...options }, fake.env);
  caches.push(cache);
  return { cache, ...fake };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  for (const c of caches) c.clearMemoryCache();
  caches = [];
  vi.useRealTimers();
});

describe('LRUCache', () => {
  it('evicts the least recently used entry and revokes its URL', () => {
    const revoked: string[] = [];
    const lru = new LRUCache(2, (u) => revoked.push(u));
    lru.put('a', 'blob:a');
    lru.put('b', 'blob:b');
    lru.get('a');
    lru.put('c', 'blob:c');
    expect([lru.has('a'), lru.has('b'), lru.has('c')]).toEqual([true, false, true]);
    lru.put('a', 'blob:a2');
    expect(revoked).toEqual(['blob:b', 'blob:a']);
  });
});

describe('TileCache', () => {
  it('fetches a missing tile once, files it by its kind and numbers, and answers from memory after', async () => {
    const { cache, fetch, files, folders } = make();
    const answer = await cache.getTile(tile(12, 3301, 1745));
    await settle();
    expect(answer).toMatch(/^blob:/);
    expect(folders).toEqual(new Set(['127_0_0_1_base_v1_w']));
    expect([...files.keys()]).toEqual(['127_0_0_1_base_v1_w/img_12_3301_1745.webp']);
    expect(Array.from(files.get('127_0_0_1_base_v1_w/img_12_3301_1745.webp')!)).toEqual([1, 2, 3]);
    expect(await cache.getTile(tile(12, 3301, 1745))).toBe(answer);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0][1]).toMatchObject({ credentials: 'omit', method: 'GET' });
  });

  it('two simultaneous requests for one URL make one fetch and get the same answer', async () => {
    const { cache, fetch } = make();
    const [a, b] = await Promise.all([cache.getTile(tile(1, 1, 1)), cache.getTile(tile(1, 1, 1))]);
    expect(a).toBe(b);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('the 1001st distinct tile evicts the oldest and revokes its object URL', async () => {
    const { cache, revoked, live } = make();
    const first = await cache.getTile(tile(18, 0, 0));
    for (let i = 1; i <= 1000; i++) await cache.getTile(tile(18, i, 0));
    expect(cache.memorySize).toBe(1000);
    expect(revoked).toEqual([first]);
    expect(live.has(first)).toBe(false);
    expect(cache.cached(tile(18, 0, 0))).toBeUndefined();
  }, 30_000);

  it('never has more than the allowed number of fetches in flight', async () => {
    const fake = fakeTileEnv();
    let inFlight = 0, most = 0;
    fake.setReply(async () => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 50));
      inFlight--;
      return { status: 200, body: new Uint8Array([9]) };
    });
    const { cache } = make(fake, { maxConcurrentRequests: 4 });
    const all = Promise.all(Array.from({ length: 12 }, (_, i) => cache.getTile(tile(5, i, 0))));
    await settle(1000);
    await all;
    expect(most).toBe(4);
  });

  it('429 backs off and gives the placeholder after 10 fetches', async () => {
    const fake = fakeTileEnv();
    fake.setReply(() => ({ status: 429 }));
    const { cache, fetch, files } = make(fake, { retryDelay: 10 });
    let answer: string | undefined;
    void cache.getTile(tile(3, 1, 1)).then((a) => (answer = a));
    await settle(10 * (1 + 2 + 4) * 4 + 1000);
    expect(fetch).toHaveBeenCalledTimes(10);
    expect(answer).toBe(await cache.placeholder());
    expect(files.size).toBe(0);
    expect(cache.cached(tile(3, 1, 1))).toBeUndefined();
  });

  it('a 404 answers from a filed copy when one is there', async () => {
    const fake = fakeTileEnv();
    const { cache, fs, files } = make(fake);
    const name = '127_0_0_1_base_v1_w/img_4_4_4.webp';
    // The copy lands while the request is out (another map filed it).
    fake.setReply(() => {
      files.set(name, new Uint8Array([7]));
      return { status: 404 };
    });
    const answer = await cache.getTile(tile(4, 4, 4));
    expect(answer).not.toBe(await cache.placeholder());
    expect(fs.readFile).toHaveBeenCalledWith(name);
  });

  it('a filed tile is answered without the network', async () => {
    const fake = fakeTileEnv();
    fake.files.set('127_0_0_1_base_v1_w/cia_9_1_2.webp', new Uint8Array([5]));
    const { cache, fetch } = make(fake);
    fake.setOnline(false);
    const answer = await cache.getTile(tile(9, 1, 2, 'cia'));
    expect(answer).not.toBe(await cache.placeholder());
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    ['offline', (f: ReturnType<typeof fakeTileEnv>) => f.setOnline(false)],
    ['a failed fetch', (f: ReturnType<typeof fakeTileEnv>) => f.setReply(() => 'network-error')],
    ['a server error', (f: ReturnType<typeof fakeTileEnv>) => f.setReply(() => ({ status: 500 }))],
  ])('%s answers the placeholder, which is neither kept under the URL nor filed', async (_name, breakIt) => {
    const fake = fakeTileEnv();
    const { cache, fetch, files } = make(fake);
    breakIt(fake);
    const answer = await cache.getTile(tile(6, 6, 6));
    expect(answer).toBe(await cache.placeholder());
    expect(cache.cached(tile(6, 6, 6))).toBeUndefined();
    expect(files.size).toBe(0);
    // Back to normal: the real tile is fetched.
    fake.setOnline(true);
    fake.setReply(() => ({ status: 200, body: new Uint8Array([1]) }));
    const calls = fetch.mock.calls.length;
    expect(await cache.getTile(tile(6, 6, 6))).not.toBe(answer);
    expect(fetch.mock.calls.length).toBe(calls + 1);
  });

  it('offline with requests already queued answers them all with the placeholder', async () => {
    const fake = fakeTileEnv();
    const { cache } = make(fake, { maxConcurrentRequests: 1 });
    fake.setReply(() => new Promise(() => {}));
    void cache.getTile(tile(2, 0, 0));
    await settle();
    const queued = cache.getTile(tile(2, 1, 0));
    await settle();
    fake.setOnline(false);
    await settle(200);
    await expect(queued).resolves.toBe(await cache.placeholder());
  });

  it('a folder that cannot be made keeps tiles in memory only', async () => {
    const fake = fakeTileEnv();
    fake.fs.mkdir.mockRejectedValue(new Error('forbidden path'));
    const { cache, fs } = make(fake);
    const answer = await cache.getTile(tile(7, 7, 7));
    expect(answer).toMatch(/^blob:/);
    expect(fs.exists).not.toHaveBeenCalled();
    expect(fs.writeFile).not.toHaveBeenCalled();
  });

  it('disposing revokes every object URL it holds', async () => {
    const { cache, live } = make();
    await cache.getTile(tile(8, 1, 1));
    await cache.getTile(tile(8, 2, 1));
    await cache.placeholder();
    cache.clearMemoryCache();
    await settle();
    expect(live.size).toBe(0);
  });
});

describe('preloading', () => {
  it('requests at most maxTiles per zoom, every type of a cell together', async () => {
    const { cache, fetch } = make();
    const run = cache.preloadTiles({ bounds: [102.8, 24.85, 102.86, 24.91], minZoom: 14, maxZoom: 14, urlTemplate: TEMPLATE, tileTypes: ['img', 'cia'], maxTiles: 9 });
    await settle(2000);
    await run;
    const urls = fetch.mock.calls.map((c) => String(c[0]));
    expect(urls.length).toBe(10);
    expect(urls.filter((u) => u.includes('/cia/')).length).toBe(5);
    expect(urls[0]).toMatch(/^http:\/\/127\.0\.0\.1:17302\/base\/v1\/img\/14\/\d+\/\d+\?tmsIds=w&format=webp&token=t$/);
    expect(urls[1]).toBe(urls[0].replace('/img/', '/cia/'));
  });

  it('skips a zoom with more than 4 × maxTiles candidate tiles and caps zoom at 18', async () => {
    const { cache, fetch } = make();
    // At zoom 18 this box is far more than 200 tiles; at 10 it is one.
    const run = cache.preloadTiles({ bounds: [102.8, 24.85, 102.86, 24.91], minZoom: 10, maxZoom: 22, urlTemplate: TEMPLATE, maxTiles: 50 });
    await settle(20000);
    await run;
    const zooms = new Set(fetch.mock.calls.map((c) => String(c[0]).split('/')[6]));
    expect(zooms.has('10')).toBe(true);
    expect(zooms.has('18')).toBe(false);
    expect([...zooms].every((z) => Number(z) <= 18)).toBe(true);
  });

  it('needs bounds and a template', async () => {
    const { cache } = make();
    await expect(cache.preloadTiles({ bounds: undefined as never, urlTemplate: TEMPLATE })).rejects.toThrow('必须提供bounds和urlTemplate');
  });
});
