import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import ConfirmDialog from './ConfirmDialog.svelte';
import EmptyState from './EmptyState.svelte';
import Overlay from './Overlay.svelte';
import SelectTrigger from './SelectTrigger.svelte';
import { chevronDownIcon, editIcon, plusIcon } from './icons';
import { portal } from './portal';
import { tooltip } from './tooltip';

const portalEl = () => document.getElementById('portal')!;

describe('portal', () => {
  it('moves the node into the target, follows a new selector and removes it on destroy', () => {
    const node = document.createElement('div');
    const other = document.createElement('section');
    other.id = 'other';
    document.body.append(node, other);
    const action = portal(node, '#portal')!;
    expect(node.parentElement).toBe(portalEl());
    action.update!('#other');
    expect(node.parentElement).toBe(other);
    action.destroy!();
    expect(node.isConnected).toBe(false);
  });

  it('leaves the node in place when nothing matches, and still removes it on destroy', () => {
    const holder = document.createElement('div');
    const node = document.createElement('span');
    holder.append(node);
    document.body.append(holder);
    const action = portal(node, '#nowhere')!;
    expect(node.parentElement).toBe(holder);
    action.destroy!();
    expect(holder.children).toHaveLength(0);
  });
});

describe('tooltip', () => {
  it('shows markup in the content as text, inside #portal, and goes with its node', () => {
    const node = document.createElement('button');
    document.body.append(node);
    const content = '<img src=x onerror="window.__pwned=1">报告.pdf';
    const action = tooltip(node, { content, placement: 'bottom', arrow: true, hideOnClick: true, interactive: true, trigger: 'manual' })!;
    const instance = (node as unknown as { _tippy: { show(): void; props: { allowHTML: boolean } } })._tippy;
    instance.show();
    const box = portalEl().querySelector('.tippy-content')!;
    expect(box.textContent).toBe(content);
    expect(box.querySelector('img')).toBeNull();
    expect(instance.props.allowHTML).toBe(false);
    action.destroy!();
    expect(portalEl().querySelector('.tippy-content')).toBeNull();
  });
});

describe('icons', () => {
  it.each([
    ['chevronDownIcon', chevronDownIcon, ['width="16"', 'height="16"', '#73839D', 'stroke-width="1.5"', 'round']],
    ['plusIcon', plusIcon, ['width="12"', 'height="14"', '#FFFFFF']],
    ['editIcon', editIcon, ['width="16"', 'height="16"', '#73839D']]
  ])('%s is an inline SVG', (_name, url, parts) => {
    expect(url.startsWith('data:image/svg+xml,')).toBe(true);
    const svg = decodeURIComponent(url.slice('data:image/svg+xml,'.length));
    for (const part of parts) expect(svg).toContain(part);
  });
});

describe('SelectTrigger', () => {
  it('shows the text or the placeholder, appends width and colour classes, and reports clicks', () => {
    const onClick = vi.fn();
    const props = $state({ text: '', placeholder: '请选择', onClick, color: 'text-46576E' });
    const c = mount(SelectTrigger, { target: document.body, props });
    const button = document.querySelector('button')!;
    expect(button.textContent!.trim()).toBe('请选择');
    expect(button.className).toContain('flex-1');
    expect(button.className).toContain('text-46576E');
    expect(button.querySelector('img')!.getAttribute('src')).toBe(chevronDownIcon);
    props.text = '林地';
    flushSync();
    expect(button.textContent!.trim()).toBe('林地');
    button.click();
    expect(onClick).toHaveBeenCalledTimes(1);
    unmount(c);
  });
});

describe('Overlay', () => {
  const body = createRawSnippet(() => ({ render: () => '<span>菜单</span>' }));

  it.each([
    ['a clear menu over the forms', {}, 'DIV', ['z-[9998]', 'bg-transparent'], 'z-[9999]'],
    ['a dimmed dialog of the page', { dim: true, layer: 'page' as const }, 'DIV', ['z-40', 'bg-black/30'], 'z-50'],
    ['a popover that is a button', { as: 'button' as const }, 'BUTTON', ['z-[9998]', 'bg-transparent'], 'z-[9999]']
  ])('%s: both parts in #portal, closed by the backdrop only', (_, variant, tag, backdropClasses, panelZ) => {
    const onclose = vi.fn();
    const onclick = vi.fn();
    const props = $state({
      closeLabel: '关闭',
      backdropTestId: 'the-backdrop',
      onclose,
      onclick,
      class: 'rounded-lg',
      style: 'left: 3px; top: 4px;',
      role: 'menu',
      'data-testid': 'the-panel',
      panel: undefined as HTMLElement | undefined,
      children: body,
      ...variant
    });
    const c = mount(Overlay, { target: document.body, props });
    flushSync();
    const [backdrop, panel] = [...portalEl().children] as HTMLElement[];
    expect(backdrop.dataset.testid).toBe('the-backdrop');
    expect(backdrop.getAttribute('aria-label')).toBe('关闭');
    expect(backdrop.classList).toContain('inset-0');
    for (const name of backdropClasses) expect(backdrop.classList).toContain(name);
    expect(panel.tagName).toBe(tag);
    expect(panel.getAttribute('type')).toBe(tag === 'BUTTON' ? 'button' : null);
    expect([...panel.classList]).toEqual(['fixed', panelZ, 'rounded-lg']);
    expect([panel.dataset.testid, panel.getAttribute('role'), panel.style.left]).toEqual(['the-panel', 'menu', '3px']);
    expect(panel.textContent).toBe('菜单');
    expect(props.panel).toBe(panel);
    panel.click();
    expect([onclick.mock.calls.length, onclose.mock.calls.length]).toEqual([1, 0]);
    backdrop.click();
    expect(onclose).toHaveBeenCalledTimes(1);
    unmount(c);
    expect(portalEl().children).toHaveLength(0);
  });
});

describe('ConfirmDialog', () => {
  it('asks the default question, closes on 取消 and the backdrop, and reports 确定 without closing', () => {
    const onconfirm = vi.fn();
    const props = $state({ show: true, onconfirm });
    const c = mount(ConfirmDialog, { target: document.body, props });
    flushSync();
    const dialog = portalEl().querySelector('[role="dialog"]')!;
    expect(dialog.querySelector('h3')!.textContent).toBe('确认移除该员工吗？');
    const [cancel, ok] = [...dialog.querySelectorAll('button')];
    expect([cancel.textContent, ok.textContent]).toEqual(['取消', '确定']);
    ok.click();
    expect(onconfirm).toHaveBeenCalledTimes(1);
    expect(props.show).toBe(true);
    cancel.click();
    expect(props.show).toBe(false);
    props.show = true;
    portalEl().querySelector<HTMLElement>('[aria-label="关闭弹窗"]')!.click();
    expect(props.show).toBe(false);
    unmount(c);
    expect(portalEl().children).toHaveLength(0);
  });

  it('asks a given title', () => {
    const c = mount(ConfirmDialog, { target: document.body, props: { show: true, title: '确认删除该项目吗？' } });
    flushSync();
    expect(portalEl().querySelector('h3')!.textContent).toBe('确认删除该项目吗？');
    unmount(c);
  });
});

describe('EmptyState', () => {
  it.each([
    [{}, '暂无数据', /default_empty/],
    [{ title: '暂无项目', emptyIcon: 'data:image/png;base64,AAAA' }, '暂无项目', /^data:image\/png/]
  ])('%j', (props, title, src) => {
    const c = mount(EmptyState, { target: document.body, props });
    expect(document.querySelector('p')!.textContent).toBe(title);
    const img = document.querySelector('img')!;
    expect(img.alt).toBe('empty');
    expect(img.getAttribute('src')).toMatch(src);
    unmount(c);
  });
});
