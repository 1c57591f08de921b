import { flushSync, mount, tick, unmount } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import SelectPopup from './SelectPopup.svelte';
import { filterOptions, listMaxHeight, type SelectOption } from './selectPopup';

const rect = (bottom: number) => ({ top: bottom - 40, bottom, left: 30, width: 200, height: 40 }) as DOMRect;

describe('SelectPopup height rule', () => {
  it.each([
    ['no trigger', 900, undefined, 320],
    ['200px above the window bottom', 900, 700, 0.9 * (200 - 64)],
    ['near the top of a tall window', 1200, 100, 320],
    ['exactly 320px free', 900, 900 - 64 - 320, 320],
    ['319px free', 900, 900 - 64 - 319, 0.9 * 319],
    ['no room at all', 900, 880, 0]
  ])('%s', (_name, windowHeight, triggerBottom, expected) => {
    expect(listMaxHeight(windowHeight, triggerBottom)).toBeCloseTo(expected, 6);
  });
});

describe('SelectPopup filter', () => {
  const options = [
    { name: 'labs', value: 1 },
    { name: 'Cable', value: 2 },
    { name: '林地', value: 3 }
  ];
  it.each([
    ['AB', ['labs', 'Cable']],
    ['ab', ['labs', 'Cable']],
    ['林', ['林地']],
    ['zzz', []],
    ['', ['labs', 'Cable', '林地']]
  ])('search %j', (search, names) => {
    expect(filterOptions(options, search).map((o) => o.name)).toEqual(names);
  });
});

function open(props: Record<string, unknown>) {
  const component = mount(SelectPopup, { target: document.body, props: props as never });
  flushSync();
  return component;
}

const portal = () => document.getElementById('portal')!;
const optionNames = () => [...portal().querySelectorAll('[role="option"]')].map((el) => el.textContent!.trim());

describe('SelectPopup', () => {
  it('moves backdrop and panel into #portal and places the panel under the trigger', () => {
    const c = open({ options: [{ name: 'a', value: 'a' }], triggerRect: rect(700) });
    const panel = portal().querySelector<HTMLElement>('[data-testid="select-panel"]')!;
    expect(portal().querySelector('[aria-label="关闭下拉菜单"]')).not.toBeNull();
    expect(panel.style.top).toBe('710px');
    expect(panel.style.left).toBe('30px');
    expect(panel.style.width).toBe('200px');
    const list = panel.querySelector<HTMLElement>('[role="listbox"]')!;
    expect(parseFloat(list.style.maxHeight)).toBeCloseTo(0.9 * (window.innerHeight - 700 - 64), 6);
    unmount(c);
    expect(portal().children).toHaveLength(0);
  });

  it('filters by typing and shows every current option again when cleared', async () => {
    const c = open({
      options: [
        { name: 'labs', value: 1 },
        { name: 'moss', value: 2 }
      ]
    });
    const input = portal().querySelector<HTMLInputElement>('input[placeholder="搜索..."]')!;
    input.value = 'AB';
    input.dispatchEvent(new Event('input'));
    flushSync();
    expect(optionNames()).toEqual(['labs']);
    input.value = '';
    input.dispatchEvent(new Event('input'));
    flushSync();
    expect(optionNames()).toEqual(['labs', 'moss']);
    unmount(c);
  });

  it('marks every option with the selected value and reports clicks without closing', () => {
    const onselect = vi.fn();
    const onclose = vi.fn();
    const options: SelectOption[] = [
      { name: 'x', value: 'v' },
      { name: 'y', value: 'v' },
      { name: 'z', value: 'w' }
    ];
    const c = open({ options, selectedValue: 'v', onselect, onclose, isSearch: false });
    expect(portal().querySelector('input')).toBeNull();
    const els = [...portal().querySelectorAll<HTMLElement>('[role="option"]')];
    expect(els.map((el) => el.getAttribute('aria-selected'))).toEqual(['true', 'true', 'false']);
    expect(els[0].className).toContain('text-27B272');
    expect(els[2].className).toContain('text-0C1124');
    els[2].click();
    expect(onselect).toHaveBeenCalledWith(options[2]);
    expect(onclose).not.toHaveBeenCalled();
    portal().querySelector<HTMLElement>('[aria-label="关闭下拉菜单"]')!.click();
    expect(onclose).toHaveBeenCalledTimes(1);
    unmount(c);
  });

  it('scrolls the first selected option to the middle on opening', async () => {
    const options = Array.from({ length: 30 }, (_, i) => ({ name: `o${i}`, value: i === 20 || i === 25 ? 'sel' : i }));
    // jsdom has no layout: give every option a height and position of its own.
    const spyTop = vi.spyOn(HTMLElement.prototype, 'offsetTop', 'get').mockImplementation(function (this: HTMLElement) {
      const i = [...(this.parentElement?.children ?? [])].indexOf(this);
      return this.getAttribute('role') === 'option' ? i * 36 : 0;
    });
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(36);
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(320);
    const c = open({ options, selectedValue: 'sel' });
    await tick();
    await tick();
    const list = portal().querySelector<HTMLElement>('[role="listbox"]')!;
    expect(list.scrollTop).toBe(20 * 36 - (320 - 36) / 2);
    spyTop.mockRestore();
    unmount(c);
  });

  it('asks for more when the list is scrolled to its end', () => {
    const loadMore = vi.fn();
    const c = open({ options: [{ name: 'a', value: 1 }], loadMore });
    const list = portal().querySelector<HTMLElement>('[role="listbox"]')!;
    vi.spyOn(list, 'scrollHeight', 'get').mockReturnValue(1000);
    vi.spyOn(list, 'clientHeight', 'get').mockReturnValue(320);
    list.scrollTop = 600;
    list.dispatchEvent(new Event('scroll'));
    expect(loadMore).not.toHaveBeenCalled();
    list.scrollTop = 680;
    list.dispatchEvent(new Event('scroll'));
    expect(loadMore).toHaveBeenCalledTimes(1);
    unmount(c);
  });
});
