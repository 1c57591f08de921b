// Attaches one TileCache to one map: hooks its tile requests, follows the network,
// preloads around every view and answers the map from the cache when offline.
import { TileCache, defaultTileCacheEnv, type PreloadMap, type TileCacheEnv } from './tileCache';
import { generateCacheDirName, redactUrl } from './tileNames';

export interface RequestParameters {
  url: string;
  credentials?: 'same-origin' | 'include' | 'omit';
  [key: string]: unknown;
}
export type RequestTransform = (url: string, resourceType?: string) => RequestParameters | undefined;

interface TileSource {
  type?: string;
  tiles?: string[];
  setTiles?(tiles: string[]): unknown;
}

export interface CacheMap extends PreloadMap {
  on(type: string, listener: (event?: unknown) => void): unknown;
  off(type: string, listener: (event?: unknown) => void): unknown;
  once?(type: string, listener: (event?: unknown) => void): unknown;
  setTransformRequest(transform: RequestTransform): unknown;
  getSource(id: string): unknown;
  getCenter(): unknown;
  easeTo(options: Record<string, unknown>): unknown;
  _requestManager?: { _transformRequestFn?: RequestTransform | null };
}

export interface MapTileCacheOptions {
  map?: CacheMap;
  debug?: boolean;
  maxConcurrentRequests?: number;
  retryDelay?: number;
  maxRetries?: number;
  tileUrl?: string;
}

export interface NetworkEvents {
  isBrowserOnline(): boolean;
  addEventListener(type: 'online' | 'offline', listener: () => void): void;
  removeEventListener(type: 'online' | 'offline', listener: () => void): void;
}

const browserNetwork = (): NetworkEvents => ({
  isBrowserOnline: () => typeof navigator === 'undefined' || navigator.onLine !== false,
  addEventListener: (t, l) => window.addEventListener(t, l),
  removeEventListener: (t, l) => window.removeEventListener(t, l),
});

const REFRESH_MS = 50;

export class MapTileCache {
  map: CacheMap | null = null;
  isMapLoaded = false;
  /** The browser is offline, or the tile service could not be reached at the last try. */
  isOffline: boolean;
  tileUrl: string;
  cacheDirName: string;
  tileCache: TileCache;
  private ownTransform: RequestTransform | null = null;
  private serviceUnreachable = false;
  private refreshTimers = new Map<string, ReturnType<typeof setTimeout>>();
  // Tiles answered with the placeholder while offline; forgotten when the network returns.
  private placeholderAnswers = new Map<string, string>();
  private readonly debug: boolean;
  private readonly onOffline = () => this.goOffline('browser');
  private readonly onOnline = () => this.goOnline();
  private readonly onMoveEnd = () => {
    if (this.isMapLoaded) void this.preloadCurrentView();
  };
  private readonly onError = (event?: unknown) => this.handleMapError(event);

  constructor(
    private options: MapTileCacheOptions = {},
    private env: TileCacheEnv = defaultTileCacheEnv(),
    private network: NetworkEvents = browserNetwork(),
  ) {
    this.debug = options.debug ?? false;
    this.isOffline = !network.isBrowserOnline();
    this.tileUrl = options.tileUrl ?? '';
    this.cacheDirName = generateCacheDirName(this.tileUrl);
    this.tileCache = this.makeTileCache(this.cacheDirName);
    if (options.map) this.initMapCache(options.map);
  }

  private makeTileCache(cacheDirName: string): TileCache {
    return new TileCache(
      {
        cacheDirName,
        debug: this.debug,
        maxMemoryCacheSize: 1000,
        maxConcurrentRequests: this.options.maxConcurrentRequests || 4,
        retryDelay: this.options.retryDelay || 1500,
        maxRetries: this.options.maxRetries || 3,
        onReachability: (reachable) => this.serviceReachable(reachable),
      },
      this.env,
    );
  }

  private log(...args: unknown[]): void {
    if (this.debug) console.log('[MapTileCache]', ...args);
  }

  private error(...args: unknown[]): void {
    console.error('[MapTileCache]', ...args);
  }

  initMapCache(map: CacheMap): void {
    if (this.map && this.map !== map) this.cleanup();
    this.map = map;
    this.ownTransform = map._requestManager?._transformRequestFn ?? null;
    map.setTransformRequest((url, kind) => this.transformRequest(url, kind));
    this.network.addEventListener('offline', this.onOffline);
    this.network.addEventListener('online', this.onOnline);
    map.on('moveend', this.onMoveEnd);
    map.on('zoomend', this.onMoveEnd);
    map.on('error', this.onError);
  }

  /** What the map answers offline without asking the network: a real tile, or the placeholder it was given. */
  private offlineAnswer(url: string): string | undefined {
    return this.tileCache.cached(url) ?? this.placeholderAnswers.get(url);
  }

  transformRequest(url: string, kind?: string): RequestParameters | undefined {
    const own = this.ownTransform ? this.ownTransform(url, kind) : undefined;
    if (kind !== 'Tile') return own;
    const target = own?.url ?? url;
    if (this.isMapLoaded && this.isOffline) {
      const answer = this.offlineAnswer(target);
      if (answer) return { ...own, url: answer };
    }
    const cache = this.tileCache;
    cache
      .getTile(target)
      .then(async (objectUrl) => {
        if (cache !== this.tileCache) return;
        if (this.isMapLoaded && this.isOffline) {
          if (await cache.isPlaceholder(objectUrl)) this.placeholderAnswers.set(target, objectUrl);
          this.log('离线状态下使用缓存瓦片: ', redactUrl(target));
          this.askAgain(target);
        } else {
          this.log('有网状态下静默缓存瓦片: ', redactUrl(target));
        }
      })
      .catch((err) => this.error('瓦片缓存失败:', redactUrl(target), err));
    return { ...own, url: target, credentials: 'omit' };
  }

  private rasterSources(): [string, TileSource][] {
    const sources = this.map?.getStyle()?.sources ?? {};
    return Object.entries(sources).filter(([, s]) => s.type === 'raster' && (s.tiles?.length ?? 0) > 0) as [string, TileSource][];
  }

  // Re-requesting the source's tiles (same template) makes the map ask again,
  // which the transform then answers from the cache. Many tiles arrive together:
  // one re-request per source and burst.
  private askAgain(url: string): void {
    const hit = this.rasterSources().find(([, s]) => url.includes(s.tiles![0].split('{')[0]));
    if (hit) this.reloadSource(hit[0]);
  }

  private reloadSource(id: string): void {
    if (this.refreshTimers.has(id)) return;
    this.refreshTimers.set(
      id,
      setTimeout(() => {
        this.refreshTimers.delete(id);
        const source = this.map?.getSource(id) as TileSource | undefined;
        if (source?.setTiles && source.tiles) source.setTiles([...source.tiles]);
        else {
          const tiles = this.map?.getStyle()?.sources?.[id]?.tiles;
          if (tiles) (source as TileSource | undefined)?.setTiles?.([...tiles]);
        }
      }, REFRESH_MS),
    );
  }

  setMapLoaded(loaded: boolean): void {
    this.isMapLoaded = loaded;
    if (loaded && this.isOffline) this.refreshMapFromCache();
  }

  refreshMapFromCache(): void {
    for (const [id] of this.rasterSources()) this.reloadSource(id);
  }

  private goOffline(reason: 'browser' | 'service'): void {
    if (reason === 'service') this.serviceUnreachable = true;
    if (this.isOffline) return;
    this.isOffline = true;
    this.log(reason === 'browser' ? '网络已断开' : '瓦片服务不可达');
    if (this.isMapLoaded) this.refreshMapFromCache();
  }

  private goOnline(): void {
    this.serviceUnreachable = false;
    if (!this.network.isBrowserOnline()) return;
    const wasOffline = this.isOffline;
    this.isOffline = false;
    this.placeholderAnswers.clear();
    if (!this.isMapLoaded || !this.map) return;
    const map = this.map;
    const once = () => {
      map.off('moveend', once);
      void this.preloadCurrentView();
    };
    map.on('moveend', once);
    map.easeTo({ center: map.getCenter() });
    if (wasOffline) this.refreshMapFromCache();
  }

  private serviceReachable(reachable: boolean): void {
    if (!reachable) {
      if (!this.serviceUnreachable) this.log('瓦片服务不可达');
      this.goOffline('service');
    } else if (this.serviceUnreachable) {
      this.goOnline();
    }
  }

  private handleMapError(event?: unknown): void {
    const e = event as { error?: { status?: number; message?: string }; sourceId?: string } | undefined;
    const status = e?.error?.status;
    const message = e?.error?.message ?? '';
    // WebKit reports a host that cannot be reached as "Load failed", Chromium as "Failed to fetch".
    const unreachable = status === 0 || /Failed to fetch|Load failed|NetworkError/.test(message);
    if (status !== 404 && !unreachable) return;
    this.error('地图请求失败:', status, redactUrl(message));
    if (!this.network.isBrowserOnline()) {
      if (!this.isOffline) this.goOffline('browser');
    } else if (unreachable && e?.sourceId && this.rasterSources().some(([id]) => id === e.sourceId)) {
      // The browser says online, but the tile service is gone: answer from the cache.
      this.goOffline('service');
    }
  }

  async preloadCurrentView(): Promise<void> {
    if (!this.map) return;
    try {
      await this.tileCache.preloadVisibleArea(this.map, { tileTypes: ['img', 'cia'], extraZoomLevels: 1, maxTilesPerZoom: 50 });
    } catch (err) {
      this.error('预加载失败:', err);
    }
  }

  changeTileSource(template: string): void {
    const name = generateCacheDirName(template);
    if (name !== this.cacheDirName) {
      this.tileCache.clearMemoryCache();
      this.placeholderAnswers.clear();
      this.cacheDirName = name;
      this.tileCache = this.makeTileCache(name);
    }
    this.tileUrl = template;
    void this.preloadCurrentView();
  }

  cleanup(): void {
    const map = this.map;
    this.network.removeEventListener('offline', this.onOffline);
    this.network.removeEventListener('online', this.onOnline);
    for (const timer of this.refreshTimers.values()) clearTimeout(timer);
    this.refreshTimers.clear();
    if (map) {
      map.off('moveend', this.onMoveEnd);
      map.off('zoomend', this.onMoveEnd);
      map.off('error', this.onError);
      map.setTransformRequest(this.ownTransform ?? ((url: string) => ({ url })));
    }
    this.tileCache.clearMemoryCache();
    this.placeholderAnswers.clear();
    this.map = null;
    this.isMapLoaded = false;
  }
}
