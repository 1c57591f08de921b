import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from './ipc';
import { APP_CACHE, fakeShell, type FakeShell } from './fixtures/fakeShell';

vi.mock('./ipc', () => ({ invoke: vi.fn() }));

const { isOlder, installerFileName, downloadInstaller, saveInstaller, sha256Hex, installedVersion, fetchManifestEntry } =
  await import('./updateCheck');

let shell: FakeShell;

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  shell = fakeShell();
  vi.mocked(invoke).mockImplementation(shell.invoke as typeof invoke);
});

// A body that arrives in the given chunks, with or without its length.
function installerReply(chunks: Uint8Array[], { withLength = true, status = 200, statusText = 'OK' } = {}) {
  const total = chunks.reduce((n, c) => n + c.length, 0);
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(c);
      controller.close();
    }
  });
  return new Response(status === 200 ? body : null, {
    status,
    statusText,
    headers: withLength ? { 'Content-Length': String(total) } : {}
  });
}

const bytes = (n: number, fill = 7) => new Uint8Array(n).fill(fill);

describe('version comparison', () => {
  it.each([
    ['1.1.3', '1.1.3', false],
    ['1.1.3', '1.1.10', true],
    ['1.1.3', '1.2', true],
    ['1.1.3', '1.1.3.1', true],
    ['1.1.3', '1.1', false],
    ['1.1.3', '1.1.3.0', false],
    ['1.2.0', '1.1.9', false],
    ['1.1.3', '2', true],
    ['1.x.3', '1.0.4', true],
    ['1.0.0', '', false]
  ])('installed %s against offered %s: older is %s', (installed, offered, older) => {
    expect(isOlder(installed, offered)).toBe(older);
  });
});

describe('installed version and manifest', () => {
  it('reads version, build and the lower-cased platform; falls back when a command fails', async () => {
    expect(await installedVersion()).toEqual({ version: '1.1.3', build: '1', platform: 'windows' });
    shell.answers['get_device_info'] = () => {
      throw 'no device';
    };
    expect(await installedVersion()).toEqual({ version: '1.0.0', build: '1', platform: 'windows' });
    expect(console.error).toHaveBeenCalledWith('获取版本信息失败:', 'no device');
  });

  it('asks for the manifest with the time in the query and takes the platform entry', async () => {
    const fetchMock = vi.fn(async () => Response.json({ windows: { version: '1.2', downloadUrl: 'http://h/a.exe' } }));
    vi.stubGlobal('fetch', fetchMock);
    expect((await fetchManifestEntry('windows', 42)).version).toBe('1.2');
    expect(fetchMock).toHaveBeenCalledWith('http://127.0.0.1:17300/static/upgrade/tandrel_version.json?t=42');
    await expect(fetchManifestEntry('android', 42)).rejects.toThrow('android');
  });
});

describe('installer file name', () => {
  it.each([
    ['http://h/upgrade/setup.exe', 'setup.exe'],
    ['http://h/upgrade/Quorvant_1.2.0_x64-setup.exe?sig=a/b.exe&x=1', 'Quorvant_1.2.0_x64-setup.exe'],
    ['http://h/upgrade/%E5%AE%89%E8%A3%85.exe#top', '安装.exe']
  ])('%s is saved as %s', (url, name) => {
    expect(installerFileName(url)).toBe(name);
  });

  it.each(['http://h/upgrade/', 'http://h/a/..%2F..%2Fevil.exe', 'not a url', 'http://h/%2e%2e'])('%s is refused', (url) => {
    expect(() => installerFileName(url)).toThrow('安装包地址无效');
  });
});

describe('download', () => {
  it('reports whole percents per chunk when the length is known', async () => {
    vi.stubGlobal('fetch', async () => installerReply([bytes(1), bytes(2), bytes(3)]));
    const seen: number[] = [];
    const got = await downloadInstaller('http://h/a.exe', (p) => seen.push(p));
    expect(seen).toEqual([17, 50, 100]);
    expect(got).toEqual(bytes(6));
  });

  it('leaves the progress alone without a Content-Length and still joins every chunk', async () => {
    vi.stubGlobal('fetch', async () => installerReply([bytes(4, 1), bytes(4, 2)], { withLength: false }));
    const seen: number[] = [];
    const got = await downloadInstaller('http://h/a.exe', (p) => seen.push(p));
    expect(seen).toEqual([]);
    expect([...got]).toEqual([1, 1, 1, 1, 2, 2, 2, 2]);
  });

  it('fails with the status and its text outside 200 to 299', async () => {
    vi.stubGlobal('fetch', async () => installerReply([], { status: 404, statusText: 'Not Found' }));
    await expect(downloadInstaller('http://h/a.exe', () => undefined)).rejects.toThrow('404 Not Found');
  });
});

describe('saving the installer', { timeout: 20_000 }, () => {
  const body = bytes(4096, 3);

  it('writes the checked bytes into updates and answers the absolute path', async () => {
    vi.stubGlobal('fetch', async () => installerReply([body]));
    const path = await saveInstaller({ version: '1.2', downloadUrl: 'http://h/u/setup.exe?x=1', sha256: (await sha256Hex(body)).toUpperCase() }, () => undefined);
    expect(path).toBe(APP_CACHE + '/updates/setup.exe');
    expect(shell.files.get('updates/setup.exe')).toEqual(body);
    // Raw bytes, never base64 text.
    const write = shell.calls.find((c) => c.name === 'plugin:fs|write_file')!;
    expect(write.args).toBeInstanceOf(Uint8Array);
  });

  it.each([
    ['a different digest', 'ab'.repeat(32)],
    ['no digest at all', undefined]
  ])('refuses an installer with %s and removes an earlier file of its name', async (_, sha256) => {
    shell.files.set('updates/setup.exe', bytes(10, 9));
    vi.stubGlobal('fetch', async () => installerReply([body]));
    await expect(saveInstaller({ version: '1.2', downloadUrl: 'http://h/u/setup.exe', sha256 }, () => undefined)).rejects.toThrow(
      '安装包校验失败，已取消'
    );
    expect(shell.files.has('updates/setup.exe')).toBe(false);
    expect(shell.calls.map((c) => c.name)).not.toContain('plugin:fs|write_file');
  });
});
