// The update manifest on the static host, the installed version, and the download,
// check and start of a new installer. `UpdateChecker` shows what happens here.
import { invoke } from './ipc';
import { shellFs } from './shellFs';
import { STATIC_HOST_URL } from './settings';

export interface UpdateInfo {
  version: string;
  build?: string;
  date?: string;
  changelog?: string[];
  forceUpdate?: boolean;
  downloadUrl: string;
  /** The installer's SHA-256, hexadecimal; an installer without one is never started. */
  sha256?: string;
}

export type UpdateManifest = Record<string, UpdateInfo | undefined>;

export interface InstalledVersion {
  version: string;
  build: string;
  platform: string;
}

export const UPDATE_INTERVAL_MS = 3_600_000;
export const MANIFEST_PATH = 'upgrade/tandrel_version.json';
export const UPDATES_DIR = 'updates';

const FALLBACK: InstalledVersion = { version: '1.0.0', build: '1', platform: 'windows' };

const parts = (version: string) => String(version ?? '').split('.').map((p) => Number(p) || 0);

/** True exactly when `installed` is older than `offered`, compared number by number. */
export function isOlder(installed: string, offered: string): boolean {
  const a = parts(installed);
  const b = parts(offered);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x < y;
  }
  return false;
}

export async function installedVersion(): Promise<InstalledVersion> {
  try {
    const app = await invoke<{ version: string; build_number: string }>('get_app_version');
    const device = await invoke<{ os_type: string }>('get_device_info');
    return { version: app.version, build: app.build_number, platform: String(device.os_type).toLowerCase() };
  } catch (err) {
    console.error('获取版本信息失败:', err);
    return { ...FALLBACK };
  }
}

/** The manifest's entry for the platform; throws when there is none. */
export async function fetchManifestEntry(platform: string, now = Date.now()): Promise<UpdateInfo> {
  // The time in the query keeps every cache out of the answer.
  const res = await fetch(STATIC_HOST_URL + MANIFEST_PATH + '?t=' + now);
  const manifest = (await res.json()) as UpdateManifest;
  const entry = manifest?.[platform];
  if (!entry || typeof entry !== 'object') throw new Error('更新清单中没有平台 ' + platform);
  return entry;
}

/** The installer's file name: the last segment of its address's path (never the query). */
export function installerFileName(downloadUrl: string): string {
  let name = '';
  try {
    name = decodeURIComponent(new URL(downloadUrl).pathname.split('/').pop() ?? '');
  } catch {
    /* not an address: refused below */
  }
  if (!name || name === '.' || name === '..' || /[/\\]/.test(name)) throw new Error('安装包地址无效: ' + downloadUrl);
  return name;
}

export class DownloadError extends Error {}

/**
 * Reads the installer as a stream, reporting whole percents while the total is known.
 * Without a Content-Length the progress stays where it is.
 */
export async function downloadInstaller(url: string, onProgress: (percent: number) => void): Promise<Uint8Array> {
  const res = await fetch(url);
  if (!res.ok) throw new DownloadError(res.status + ' ' + res.statusText);
  const total = Number(res.headers.get('Content-Length'));
  const chunks: Uint8Array[] = [];
  let received = 0;
  const reader = res.body?.getReader();
  if (reader) {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      received += value.length;
      if (total) onProgress(Math.round((received / total) * 100));
    }
  }
  const bytes = new Uint8Array(received);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as BufferSource);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** The installer's bytes did not have the digest the manifest names. */
export class InstallerRejectedError extends Error {
  constructor(readonly expected: string, readonly actual: string) {
    super('安装包校验失败，已取消');
  }
}

/**
 * Downloads the installer into the cache's "updates" folder and returns its absolute
 * path. Bytes whose digest differs from the manifest's are never written, and a file
 * of that name left from an earlier download is removed, so nothing unchecked stays
 * there to be opened.
 */
export async function saveInstaller(entry: UpdateInfo, onProgress: (percent: number) => void): Promise<string> {
  const name = installerFileName(entry.downloadUrl);
  const bytes = await downloadInstaller(entry.downloadUrl, onProgress);
  const relative = await invoke<string>('plugin:path|join', { paths: [UPDATES_DIR, name] });
  const expected = String(entry.sha256 ?? '').trim().toLowerCase();
  const actual = await sha256Hex(bytes);
  if (!expected || expected !== actual) {
    if (await shellFs.exists(relative).catch(() => false)) await shellFs.remove(relative);
    throw new InstallerRejectedError(expected, actual);
  }
  await shellFs.mkdir(UPDATES_DIR);
  await shellFs.writeFileBytes(relative, bytes);
  const absolute = await invoke<string>('plugin:path|join', { paths: [await shellFs.appCacheDir(), UPDATES_DIR, name] });
  console.log('下载路径', absolute);
  return absolute;
}

export function openInstaller(absolutePath: string): Promise<unknown> {
  return invoke('plugin:opener|open_path', { path: absolutePath });
}

export function openDownloadPage(url: string): Promise<unknown> {
  return invoke('plugin:opener|open_url', { url });
}
