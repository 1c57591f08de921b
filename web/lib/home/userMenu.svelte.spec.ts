import { flushSync, mount, unmount } from 'svelte';
import { describe, expect, it } from 'vitest';
import UserMenu from './UserMenu.svelte';

const portalEl = () => document.getElementById('portal')!;
const labels = () => [...portalEl().querySelectorAll('[data-testid="user-menu"] button')].map((b) => b.textContent!.trim());

describe('UserMenu', () => {
  it.each([
    ['bound to WeChat', { hasbind: true, bindUrl: 'data:image/png;base64,AAAA' }, ['退出登录']],
    ['not bound, with a code', { hasbind: false, bindUrl: 'data:image/png;base64,AAAA' }, ['退出登录', '扫码绑定微信']],
    ['not bound, no code', { hasbind: false, bindUrl: '' }, ['退出登录']]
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
