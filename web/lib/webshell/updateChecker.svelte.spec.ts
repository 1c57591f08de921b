import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from './ipc';
import { toast } from './toast';
import { fakeShell, type FakeShell } from './fixtures/fakeShell';
import { sha256Hex } from './updateCheck';
import UpdateChecker from './UpdateChecker.svelte';

vi.mock('./ipc', () => ({ invoke: vi.fn() }));

const HOUR = 3_600_000;
const INSTALLER = 'http://127.0.0.1:17300/static/upgrade/Quorvant_1.2.0_x64-setup.exe';
const body = new Uint8Array(4096).fill(5);

let shell: FakeShell;
let manifest: Record<string, unknown>;
let manifestFetches = 0;
// The installer's reply; the default sends the whole body at once.
let installer: () => Response;

const entry = (over: Record<string, unknown> = {}) => ({
  version: '1.2.0',
  build: '7',
  date: '2026-12-01',
  changelog: ['修复已知问题', '提升地图加载速度'],
  forceUpdate: false,
  downloadUrl: INSTALLER,
  ...over
});

const dialog = () => document.querySelector<HTMLElement>('[data-testid="update-dialog"]');
const buttons = () => [...(dialog()?.querySelectorAll('button') ?? [])].map((b) => b.textContent!.trim());
const button = (label: string) => [...dialog()!.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent!.trim() === label)!;
const bar = () => dialog()?.querySelector<HTMLElement>('[data-testid="update-progress"] > div')?.style.width;
const toasts = () => get(toast).map((t) => t.message);

// Lets pending work finish: faked timers due now, and real turns of the event loop
// for the digest, which the platform computes off the script thread.
// On a loaded machine the digest can take longer: `until` keeps turning until it holds.
// 2000 turns of the event loop; with `until`, at least 60 and then until it holds, for
// up to 10 s of real time (a loaded machine takes longer over the installer's digest).
async function settle(until?: () => boolean) {
  const end = process.hrtime.bigint() + 10_000_000_000n;
  const more = (i: number) => (until ? !until() && process.hrtime.bigint() < end : i < 2000);
  for (let i = 0; i < 60 || more(i); i++) {
    await vi.advanceTimersByTimeAsync(0);
    await new Promise((r) => setImmediate(r));
    flushSync();
  }
}
const toastShown = () => get(toast).length > 0;

beforeEach(async () => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  toast.clear();
  shell = fakeShell('1.1.3');
  vi.mocked(invoke).mockImplementation(shell.invoke as typeof invoke);
  manifestFetches = 0;
  manifest = { windows: entry({ sha256: await sha256Hex(body) }) };
  installer = () => new Response(body, { headers: { 'Content-Length': String(body.length) } });
  vi.stubGlobal('fetch', async (url: string) => {
    if (url.includes('tandrel_version.json')) {
      manifestFetches++;
      return Response.json(manifest);
    }
    return installer();
  });
});

afterEach(() => {
  toast.clear();
  vi.useRealTimers();
});

describe('UpdateChecker', { timeout: 20_000 }, () => {
  it('shows nothing for the same version, and checks again every hour until unmounted', async () => {
    manifest = { windows: entry({ version: '1.1.3' }) };
    const c = mount(UpdateChecker, { target: document.body });
    await settle();
    expect(manifestFetches).toBe(1);
    expect(dialog()).toBeNull();

    manifest = { windows: entry() };
    await vi.advanceTimersByTimeAsync(HOUR - 1);
    expect(manifestFetches).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(manifestFetches).toBe(2);
    expect(dialog()!.textContent).toContain('发现新版本');
    expect(dialog()!.textContent).toContain('新版本：v1.2.0 (7)');
    expect(dialog()!.textContent).toContain('发布日期：2026-12-01');
    expect([...dialog()!.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['修复已知问题', '提升地图加载速度']);
    expect(buttons()).toEqual(['✕', '稍后提醒', '立即更新']);

    // 稍后提醒 hides it; the next hour brings it back.
    button('稍后提醒').click();
    flushSync();
    expect(dialog()).toBeNull();
    await vi.advanceTimersByTimeAsync(HOUR);
    await settle();
    expect(dialog()).not.toBeNull();

    unmount(c);
    await vi.advanceTimersByTimeAsync(3 * HOUR);
    expect(manifestFetches).toBe(3);
  });

  it('logs a manifest without the platform and shows nothing', async () => {
    manifest = { android: entry() };
    const c = mount(UpdateChecker, { target: document.body });
    await settle();
    expect(dialog()).toBeNull();
    expect(console.error).toHaveBeenCalledWith('检查更新失败:', expect.any(Error));
    unmount(c);
  });

  it('forces an update: no way to dismiss, and the notice repeats every hour', async () => {
    manifest = { windows: entry({ forceUpdate: true }) };
    const c = mount(UpdateChecker, { target: document.body });
    await settle();
    expect(dialog()!.textContent).toContain('强制更新');
    expect(buttons()).toEqual(['立即更新']);
    expect(toasts()).toEqual(['发现强制更新，请立即升级！']);
    await vi.advanceTimersByTimeAsync(HOUR);
    await settle();
    expect(toasts()).toEqual(['发现强制更新，请立即升级！']);
    expect(manifestFetches).toBe(2);
    unmount(c);
  });

  it('fills the bar as a slow download arrives, saves the installer and opens it', async () => {
    // Four chunks, a second apart.
    installer = () => {
      let sent = 0;
      const stream = new ReadableStream<Uint8Array>({
        async pull(controller) {
          await new Promise((r) => setTimeout(r, 1000));
          controller.enqueue(body.subarray(sent, sent + body.length / 4));
          sent += body.length / 4;
          if (sent >= body.length) controller.close();
        }
      });
      return new Response(stream, { headers: { 'Content-Length': String(body.length) } });
    };
    const c = mount(UpdateChecker, { target: document.body });
    await settle();
    button('立即更新').click();
    await settle();
    expect(buttons()).toEqual([]);
    expect(bar()).toBe('0%');
    const widths: string[] = [];
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(1000);
      await settle();
      widths.push(bar()!);
    }
    expect(widths).toEqual(['25%', '50%', '75%', '100%']);
    expect(shell.files.get('updates/Quorvant_1.2.0_x64-setup.exe')).toEqual(body);
    const open = shell.calls.find((call) => call.name === 'plugin:opener|open_path');
    expect(open?.args).toEqual({ path: '/cache/com.varnel.app/updates/Quorvant_1.2.0_x64-setup.exe' });
    // Started: the dialog stays with its full bar and nothing to dismiss it.
    expect(dialog()).not.toBeNull();
    expect(buttons()).toEqual([]);
    expect(toasts()).toEqual([]);
    unmount(c);
  });

  it.each([
    ['a digest mismatch', { sha256: '0'.repeat(64) }, 200, '安装包校验失败，已取消'],
    ['an HTTP 404', {}, 404, '下载失败: 404 Not Found']
  ])('%s is refused with one toast and 立即更新 is offered again', async (_, over, status, message) => {
    manifest = { windows: { ...(manifest.windows as object), ...over } };
    installer = () => (status === 200 ? new Response(body) : new Response('nope', { status, statusText: 'Not Found' }));
    shell.files.set('updates/Quorvant_1.2.0_x64-setup.exe', new Uint8Array([1, 2, 3]));
    const c = mount(UpdateChecker, { target: document.body });
    await settle();
    button('立即更新').click();
    await settle(toastShown);
    expect(toasts()).toEqual([message]);
    expect(buttons()).toEqual(['✕', '稍后提醒', '立即更新']);
    expect(shell.calls.map((call) => call.name)).not.toContain('plugin:opener|open_path');
    // A refused installer leaves no file of its name behind; a failed download touches nothing.
    expect(shell.files.has('updates/Quorvant_1.2.0_x64-setup.exe')).toBe(status !== 200);
    unmount(c);
  });

  it('tells the user when the installer cannot be opened', async () => {
    shell.answers['plugin:opener|open_path'] = () => {
      throw new Error('Not allowed to open path x');
    };
    const c = mount(UpdateChecker, { target: document.body });
    await settle();
    button('立即更新').click();
    await settle(toastShown);
    expect(toasts()).toEqual(['打开安装程序失败: Not allowed to open path x']);
    expect(buttons()).toContain('立即更新');
    unmount(c);
  });
});
