// Two-level store of one tile folder: object URLs in memory over image files in the
// application cache folder, with a bounded download queue, backoff on 429 and a
// drawn placeholder when nothing is available.
import { shellFs } from '../webshell/shellFs';
import { fillTemplate, getCacheFileName, lonLatToTile, redactUrl } from './tileNames';

export interface TileFs {
  mkdir(path: string): Promise<unknown>;
  exists(path: string): Promise<boolean>;
  readFile(path: string): Promise<Uint8Array>;
  writeFile(path: string, bytes: Uint8Array): Promise<unknown>;
}

export interface TileCacheEnv {
  fs: TileFs;
  fetch: typeof fetch;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  isOnline(): boolean;
  drawPlaceholder(): Promise<Blob | null>;
}

export interface TileCacheOptions {
  maxMemoryCacheSize?: number;
  cacheDirName?: string;
  debug?: boolean;
  maxConcurrentRequests?: number;
  retryDelay?: number;
  maxRetries?: number;
  /** Told whether the tile service answered: true on any reply, false when it could not be reached. */
  onReachability?: (reachable: boolean) => void;
}

export class TileFetchError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'TileFetchError';
  }
}

const OFFLINE = '离线状态无法获取瓦片: ';
const PUMP_MS = 100;

function base64ToBytes(text: string): Uint8Array {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// 1 × 1 grey PNG, for when no canvas can draw the placeholder.
const TINY_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mN48uTJfwAI3QOwvvN2YQAAAABJRU5ErkJggg==';

export async function drawPlaceholderTile(): Promise<Blob | null> {
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 256;
    canvas.height = 256;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2d context');
    ctx.fillStyle = '#f2f2f2';
    ctx.fillRect(0, 0, 256, 256);
    ctx.strokeStyle = '#cccccc';
    ctx.lineWidth = 2;
    ctx.strokeRect(5, 5, 246, 246);
    ctx.beginPath();
    ctx.moveTo(5, 5);
    ctx.lineTo(251, 251);
    ctx.moveTo(251, 5);
    ctx.lineTo(5, 251);
    ctx.stroke();
    ctx.fillStyle = '#999999';
    ctx.font = '16px Arial';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText('离线 - 无缓存瓦片', 128, 128);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (blob) return blob;
  } catch {
    // fall through to the smallest tile
  }
  try {
    return new Blob([base64ToBytes(TINY_PNG) as BlobPart], { type: 'image/png' });
  } catch {
    return null;
  }
}

export const defaultTileCacheEnv = (): TileCacheEnv => ({
  fs: {
    mkdir: (path) => shellFs.mkdir(path),
    exists: (path) => shellFs.exists(path),
    readFile: async (path) => base64ToBytes(await shellFs.readFileBase64(path)),
    writeFile: (path, bytes) => shellFs.writeFileBytes(path, bytes),
  },
  fetch: (...args) => fetch(...args),
  createObjectURL: (blob) => URL.createObjectURL(blob),
  revokeObjectURL: (url) => URL.revokeObjectURL(url),
  isOnline: () => typeof navigator === 'undefined' || navigator.onLine !== false,
  drawPlaceholder: drawPlaceholderTile,
});

/** Object URLs by tile URL, least recently used first; evicted URLs are revoked. */
export class LRUCache {
  private entries = new Map<string, string>();

  constructor(
    readonly capacity: number,
    private revoke: (url: string) => void,
  ) {}

  get size(): number {
    return this.entries.size;
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  get(key: string): string | undefined {
    const value = this.entries.get(key);
    if (value === undefined) return undefined;
    this.entries.delete(key);
    this.entries.set(key, value);
    return value;
  }

  /** Without touching the order. */
  peek(key: string): string | undefined {
    return this.entries.get(key);
  }

  put(key: string, value: string): void {
    const old = this.entries.get(key);
    if (old !== undefined) {
      this.entries.delete(key);
      if (old !== value) this.revoke(old);
    } else if (this.entries.size >= this.capacity) {
      const [oldestKey, oldestValue] = this.entries.entries().next().value as [string, string];
      this.entries.delete(oldestKey);
      this.revoke(oldestValue);
    }
    this.entries.set(key, value);
  }

  clear(): void {
    for (const value of this.entries.values()) this.revoke(value);
    this.entries.clear();
  }
}

interface QueuedRequest {
  url: string;
  resolve(objectUrl: string): void;
  reject(err: unknown): void;
  retries: number;
}

export interface PreloadOptions {
  bounds: [number, number, number, number];
  minZoom?: number;
  maxZoom?: number;
  urlTemplate: string;
  tileTypes?: string[];
  maxTiles?: number;
}

export interface PreloadMap {
  getBounds(): { getWest(): number; getSouth(): number; getEast(): number; getNorth(): number };
  getZoom(): number;
  getStyle(): { sources?: Record<string, { type: string; tiles?: string[] }> } | undefined;
}

const orDefault = (value: number | undefined, fallback: number) => (value ? value : fallback);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export class TileCache {
  readonly cacheDirName: string;
  readonly maxConcurrentRequests: number;
  readonly retryDelay: number;
  readonly maxRetries: number;
  readonly debug: boolean;
  private memory: LRUCache;
  private folderUsable = false;
  private ready: Promise<void>;
  private queue: QueuedRequest[] = [];
  private active = 0;
  private pending = new Map<string, Promise<string>>();
  private pump: ReturnType<typeof setInterval> | null = null;
  private placeholderUrl: Promise<string | null> | null = null;
  private disposed = false;
  private onReachability?: (reachable: boolean) => void;

  constructor(
    options: TileCacheOptions = {},
    private env: TileCacheEnv = defaultTileCacheEnv(),
  ) {
    this.cacheDirName = options.cacheDirName || 'tiles';
    this.maxConcurrentRequests = orDefault(options.maxConcurrentRequests, 6);
    this.retryDelay = orDefault(options.retryDelay, 1000);
    this.maxRetries = orDefault(options.maxRetries, 3);
    this.debug = options.debug ?? false;
    this.onReachability = options.onReachability;
    this.memory = new LRUCache(orDefault(options.maxMemoryCacheSize, 1000), (url) => env.revokeObjectURL(url));
    this.ready = this.start();
    this.pump = setInterval(() => this.runPump(), PUMP_MS);
  }

  private log(...args: unknown[]): void {
    if (this.debug) console.log('[TileCache]', ...args);
  }

  private async start(): Promise<void> {
    try {
      await this.env.fs.mkdir(this.cacheDirName);
      this.folderUsable = true;
      this.log('缓存系统初始化成功');
    } catch (err) {
      this.log('创建缓存目录失败:', err);
      this.log('缓存目录创建失败，将使用内存缓存');
      this.folderUsable = false;
    }
  }

  /** The memory copy of a real tile, without fetching (used to answer the map offline). */
  cached(url: string): string | undefined {
    return this.memory.get(url);
  }

  get memorySize(): number {
    return this.memory.size;
  }

  private filePath(url: string): string {
    return `${this.cacheDirName}/${getCacheFileName(url)}`;
  }

  private async fromFile(url: string): Promise<string | null> {
    if (!this.folderUsable) return null;
    const path = this.filePath(url);
    try {
      if (!(await this.env.fs.exists(path))) return null;
      const bytes = await this.env.fs.readFile(path);
      const objectUrl = this.env.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/webp' }));
      this.memory.put(url, objectUrl);
      return objectUrl;
    } catch (err) {
      this.log('读取缓存文件失败:', path, err);
      return null;
    }
  }

  /**
   * The placeholder is one object URL shared by every tile that has none, kept apart
   * from the memory cache: a tile answered with it is fetched again the next time.
   */
  placeholder(): Promise<string | null> {
    this.placeholderUrl ??= this.env.drawPlaceholder().then((blob) => (blob ? this.env.createObjectURL(blob) : null));
    return this.placeholderUrl;
  }

  async isPlaceholder(objectUrl: string): Promise<boolean> {
    return this.placeholderUrl !== null && (await this.placeholderUrl) === objectUrl;
  }

  private async placeholderOr(err: unknown): Promise<string> {
    const url = await this.placeholder();
    if (url) return url;
    throw err;
  }

  async getTile(url: string): Promise<string> {
    await this.ready;
    const hit = this.memory.get(url);
    if (hit) return hit;
    const waiting = this.pending.get(url);
    if (waiting) return waiting;
    // Pending from the first look on, so callers of one URL share one answer.
    const answer = this.lookup(url);
    this.pending.set(url, answer);
    const done = () => {
      if (this.pending.get(url) === answer) this.pending.delete(url);
    };
    answer.then(done, done);
    return answer;
  }

  private async lookup(url: string): Promise<string> {
    const fromFile = await this.fromFile(url);
    if (fromFile) return fromFile;
    if (!this.env.isOnline()) return this.placeholderOr(new Error(OFFLINE + redactUrl(url)));
    return new Promise<string>((resolve, reject) => {
      this.queue.push({ url, resolve, reject, retries: 0 });
      this.runPump();
    });
  }

  private runPump(): void {
    if (this.disposed || this.queue.length === 0) return;
    // Placeholders need no fetch slot: offline, every waiting request is answered now.
    if (!this.env.isOnline()) {
      for (const request of this.queue.splice(0)) {
        this.placeholderOr(new Error(OFFLINE + redactUrl(request.url))).then(request.resolve, request.reject);
      }
      return;
    }
    if (this.active >= this.maxConcurrentRequests) return;
    while (this.queue.length > 0 && this.active < this.maxConcurrentRequests) {
      const request = this.queue.shift()!;
      this.active++;
      void this.serve(request);
    }
  }

  private async serve(request: QueuedRequest): Promise<void> {
    const { url } = request;
    try {
      const blob = await this.fetchWithRetries(url, request.retries);
      const objectUrl = this.env.createObjectURL(blob);
      if (this.disposed) this.env.revokeObjectURL(objectUrl);
      else this.memory.put(url, objectUrl);
      request.resolve(objectUrl);
    } catch (err) {
      const status = err instanceof TileFetchError ? err.status : 0;
      const copy = await this.fromFile(url);
      if (copy) request.resolve(copy);
      else if (status === 429 && request.retries < this.maxRetries && !this.disposed) {
        const delay = this.retryDelay * 2 ** request.retries;
        setTimeout(() => {
          this.queue.push({ ...request, retries: request.retries + 1 });
          this.runPump();
        }, delay);
      } else {
        this.placeholderOr(err).then(request.resolve, request.reject);
      }
    } finally {
      this.active--;
      this.runPump();
    }
  }

  private async fetchWithRetries(url: string, n: number): Promise<Blob> {
    for (;;) {
      try {
        return await this.fetchTile(url);
      } catch (err) {
        const status = err instanceof TileFetchError ? err.status : 0;
        this.log('瓦片请求失败:', redactUrl(url), (err as Error).message);
        if (status === 429 && n < this.maxRetries && !this.disposed) {
          await sleep(this.retryDelay * 2 ** n);
          n++;
          continue;
        }
        throw err;
      }
    }
  }

  private async fetchTile(url: string): Promise<Blob> {
    let response: Response;
    try {
      // User-Agent and Referer are the web view's own: a page may not set them.
      response = await this.env.fetch(url, {
        method: 'GET',
        credentials: 'omit',
        headers: { Accept: 'image/webp,image/apng,image/*,*/*;q=0.8', 'Accept-Language': 'zh-CN,zh;q=0.9,en;q=0.8' },
      });
    } catch (err) {
      this.onReachability?.(false);
      throw new TileFetchError((err as Error)?.message ?? String(err), 0);
    }
    this.onReachability?.(true);
    if (!response.ok) throw new TileFetchError(`网络请求失败: ${response.status} ${response.statusText}`, response.status);
    const body = await response.blob();
    const blob = body.type.startsWith('image/') ? body : new Blob([body], { type: 'image/webp' });
    if (this.folderUsable) void this.file(url, blob);
    return blob;
  }

  private async file(url: string, blob: Blob): Promise<void> {
    const path = this.filePath(url);
    try {
      await this.env.fs.writeFile(path, new Uint8Array(await blob.arrayBuffer()));
    } catch (err) {
      this.log('写入缓存文件失败:', path, err);
    }
  }

  async preloadTiles(options: PreloadOptions): Promise<void> {
    const { bounds, urlTemplate } = options;
    if (!bounds || !urlTemplate) throw new Error('必须提供bounds和urlTemplate');
    const minZoom = options.minZoom ?? 10;
    const maxZoom = Math.min(options.maxZoom ?? 15, 18);
    const types = options.tileTypes ?? ['img'];
    const maxTiles = options.maxTiles ?? 50;
    const [west, south, east, north] = bounds;
    for (let z = minZoom; z <= maxZoom; z++) {
      if (this.disposed) return;
      const a = lonLatToTile(west, north, z);
      const b = lonLatToTile(east, south, z);
      const columns = b.x - a.x + 1;
      const rows = b.y - a.y + 1;
      const count = columns * rows * types.length;
      if (count > 4 * maxTiles) {
        this.log(`缩放级别 ${z} 瓦片过多 (${count})，跳过`);
        continue;
      }
      let requested = 0;
      let group: Promise<unknown>[] = [];
      const flush = async () => {
        await Promise.allSettled(group);
        group = [];
        await sleep(100);
      };
      cells: for (let x = a.x; x <= b.x; x++) {
        for (let y = a.y; y <= b.y; y++) {
          if (requested >= maxTiles) break cells;
          for (const type of types) {
            const url = fillTemplate(urlTemplate, z, x, y, type);
            group.push(this.getTile(url).catch((err) => this.log('预加载失败:', redactUrl(url), err)));
            requested++;
            if (group.length >= 10) await flush();
          }
        }
      }
      if (group.length > 0) await Promise.allSettled(group);
    }
  }

  async preloadVisibleArea(map: PreloadMap, options: { tileTypes?: string[]; extraZoomLevels?: number; maxTilesPerZoom?: number } = {}): Promise<void> {
    const source = Object.values(map.getStyle()?.sources ?? {}).find((s) => s.type === 'raster');
    const template = source?.tiles?.[0];
    if (!template) return;
    const b = map.getBounds();
    const zoom = Math.round(map.getZoom());
    await this.preloadTiles({
      bounds: [b.getWest(), b.getSouth(), b.getEast(), b.getNorth()],
      minZoom: zoom,
      maxZoom: Math.min(zoom + (options.extraZoomLevels ?? 1), 18),
      urlTemplate: template,
      tileTypes: options.tileTypes ?? ['img', 'cia'],
      maxTiles: options.maxTilesPerZoom ?? 50,
    });
  }

  clearMemoryCache(): void {
    this.memory.clear();
    this.memory = new LRUCache(this.memory.capacity, (url) => this.env.revokeObjectURL(url));
    if (this.pump !== null) clearInterval(this.pump);
    this.pump = null;
    this.disposed = true;
    const placeholder = this.placeholderUrl;
    this.placeholderUrl = null;
    void placeholder?.then((url) => url && this.env.revokeObjectURL(url));
  }
}
