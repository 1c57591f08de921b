import { flushSync, mount, unmount } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import UserMenu from './UserMenu.svelte';
import ManualViewer, { withCacheBust } from './ManualViewer.svelte';
import ImagePreview from './ImagePreview.svelte';

const portalEl = () => document.getElementById('portal')!;
const labels = () => [...portalEl().querySelectorAll('[data-testid="user-menu"] button')].map((b) => b.textContent!.trim());

describe('UserMenu', () => {
  it.each([
    ['bound to WeChat', { hasbind: true, bindUrl: 'data:image/png;base64,AAAA' }, ['退出登录', '意见反馈', '操作手册']],
    ['not bound, with a code', { hasbind: false, bindUrl: 'data:image/png;base64,AAAA' }, ['退出登录', '意见反馈', '操作手册', '扫码绑定微信']],
    ['not bound, no code', { hasbind: false, bindUrl: '' }, ['退出登录', '意见反馈', '操作手册']]
  ])('%s: opens at the given place in #portal and closes on the backdrop', (_, variant, entries) => {
    const props = $state({ show: true, x: 30, y: 60, ...variant });
    const c = mount(UserMenu, { target: document.body, props });
    flushSync();
    const menu = portalEl().querySelector<HTMLElement>('[data-testid="user-menu"]')!;
    expect([menu.style.left, menu.style.top]).toEqual(['30px', '60px']);
    expect(labels()).toEqual(entries);
    portalEl().querySelector<HTMLElement>('[aria-label="关闭菜单"]')!.click();
    flushSync();
    expect(props.show).toBe(false);
    expect(portalEl().children).toHaveLength(0);
    unmount(c);
  });

  it('asks before signing out, and 取消 keeps the menu', () => {
    const props = $state({ show: true });
    const c = mount(UserMenu, { target: document.body, props });
    flushSync();
    [...portalEl().querySelectorAll<HTMLElement>('button')].find((b) => b.textContent!.trim() === '退出登录')!.click();
    flushSync();
    const dialog = portalEl().querySelector<HTMLElement>('[role="dialog"]')!;
    expect(dialog.getAttribute('aria-label')).toBe('确定退出登录？');
    [...dialog.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent === '取消')!.click();
    flushSync();
    expect(portalEl().querySelector('[role="dialog"]')).toBeNull();
    expect(props.show).toBe(true);
    unmount(c);
  });
});

describe('ManualViewer', () => {
  const MANUAL = 'http://127.0.0.1:17300/oss/doc/Quorvant%E7%94%A8%E6%88%B7%E4%BD%BF%E7%94%A8%E6%89%8B%E5%86%8C.pdf';
  const layer = () => portalEl().querySelector('[data-testid="manual-loading"]');
  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
    flushSync();
  };

  it('adds the cache-busting parameter with ? or &', () => {
    expect(withCacheBust('http://h/a.pdf', 5)).toBe('http://h/a.pdf?_cb=5');
    expect(withCacheBust('http://h/a.pdf?v=1', 5)).toBe('http://h/a.pdf?v=1&_cb=5');
  });

  it('opens the manual from the menu, at the object store address of its percent-encoded name', async () => {
    const fetchMock = vi.fn(async () => new Response(null, { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    const props = $state({ show: true });
    const c = mount(UserMenu, { target: document.body, props });
    flushSync();
    [...portalEl().querySelectorAll<HTMLElement>('button')].find((b) => b.textContent!.trim() === '操作手册')!.click();
    flushSync();
    expect(props.show).toBe(false);
    const frame = portalEl().querySelector('iframe')!;
    expect(frame.src).toMatch(new RegExp('^' + MANUAL.replace(/[.?]/g, '\\$&') + '\\?_cb=\\d+$'));
    expect(fetchMock).toHaveBeenCalledWith(frame.src, { method: 'HEAD' });
    expect(portalEl().querySelector('[role="dialog"]')!.getAttribute('aria-label')).toBe('Quorvant用户使用手册');
    await settle();
    expect(layer()).toBeNull();
    unmount(c);
  });

  it.each([
    ['a 404', async () => new Response(null, { status: 404 })],
    ['no network', async () => Promise.reject(new TypeError('Load failed'))]
  ])('says so when the manual cannot be reached (%s)', async (_, answer) => {
    vi.stubGlobal('fetch', vi.fn(answer));
    const c = mount(ManualViewer, { target: document.body, props: { show: true, url: 'http://h/m.pdf' } });
    flushSync();
    expect(layer()).not.toBeNull();
    await settle();
    expect(layer()).toBeNull();
    expect(portalEl().querySelector('[data-testid="manual-failed"]')).not.toBeNull();
    unmount(c);
  });

  it('drops the loading layer after 10 s when nothing answers', () => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', vi.fn(() => new Promise(() => undefined)));
    const c = mount(ManualViewer, { target: document.body, props: { show: true, url: 'http://h/m.pdf' } });
    flushSync();
    vi.advanceTimersByTime(9999);
    flushSync();
    expect(layer()).not.toBeNull();
    vi.advanceTimersByTime(1);
    flushSync();
    expect(layer()).toBeNull();
    unmount(c);
    vi.useRealTimers();
  });
});

describe('ImagePreview', () => {
  it('zooms by wheel steps between 0.1 and 5 and closes on the backdrop', () => {
    const props = $state({ show: true, src: 'data:image/png;base64,AAAA', alt: '扫码绑定微信' });
    const c = mount(ImagePreview, { target: document.body, props });
    flushSync();
    const stage = portalEl().querySelector<HTMLElement>('[data-testid="image-preview"]')!;
    const img = stage.querySelector('img')!;
    const wheel = (deltaY: number, times: number) => {
      for (let i = 0; i < times; i++) stage.dispatchEvent(new WheelEvent('wheel', { deltaY, cancelable: true }));
      flushSync();
      return img.style.transform;
    };
    expect(img.alt).toBe('扫码绑定微信');
    expect(wheel(-1, 60)).toBe('scale(5)');
    expect(wheel(1, 100)).toBe('scale(0.1)');
    expect(wheel(-1, 1)).toBe('scale(0.2)');
    stage.querySelector<HTMLElement>('[aria-label="关闭预览"]')!.click();
    flushSync();
    expect(props.show).toBe(false);
    expect(portalEl().querySelector('[data-testid="image-preview"]')).toBeNull();
    unmount(c);
  });
});
