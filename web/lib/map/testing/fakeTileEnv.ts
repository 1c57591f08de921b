// Fakes for the tile cache: files in a Map, a scripted fetch, counted object URLs.
import { vi } from 'vitest';
import type { TileCacheEnv } from '../tileCache';

export type Reply = { status: number; body?: Uint8Array } | 'network-error';

export function fakeTileEnv() {
  const files = new Map<string, Uint8Array>();
  const folders = new Set<string>();
  const live = new Set<string>();
  const revoked: string[] = [];
  let next = 0;
  let online = true;
  let reply: (url: string) => Reply | Promise<Reply> = () => ({ status: 200, body: new Uint8Array([1, 2, 3]) });
  const fetch = vi.fn(async (input: RequestInfo | URL, _init?: RequestInit) => {
    const r = await reply(String(input));
    if (r === 'network-error') throw new TypeError('Load failed');
    return new Response(r.status === 200 ? (r.body as BlobPart) : 'no', { status: r.status, statusText: r.status === 200 ? 'OK' : 'Bad', headers: { 'Content-Type': 'image/webp' } });
  });
  const fs = {
    mkdir: vi.fn(async (path: string) => {
      folders.add(path);
    }),
    exists: vi.fn(async (path: string) => files.has(path)),
    readFile: vi.fn(async (path: string) => {
      const f = files.get(path);
      if (!f) throw new Error('no file ' + path);
      return f;
    }),
    writeFile: vi.fn(async (path: string, bytes: Uint8Array) => {
      files.set(path, bytes);
    }),
  };
  const env: TileCacheEnv = {
    fs,
    fetch: fetch as unknown as typeof globalThis.fetch,
    createObjectURL: () => {
      const url = `blob:${++next}`;
      live.add(url);
      return url;
    },
    revokeObjectURL: (url) => {
      live.delete(url);
      revoked.push(url);
    },
    isOnline: () => online,
    drawPlaceholder: async () => new Blob(['placeholder'], { type: 'image/png' }),
  };
  return {
    env,
    fs,
    files,
    folders,
    fetch,
    live,
    revoked,
    setOnline: (value: boolean) => (online = value),
    setReply: (fn: typeof reply) => (reply = fn),
  };
}

/** Lets queued promises and the 100 ms pump run under fake timers. */
export async function settle(ms = 0) {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  if (ms > 0) await vi.advanceTimersByTimeAsync(ms);
  for (let i = 0; i < 20; i++) await Promise.resolve();
}
