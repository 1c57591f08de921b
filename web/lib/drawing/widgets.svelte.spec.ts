import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import ColorPickerPopup from './ColorPickerPopup.svelte';
import DraggableCompass from './DraggableCompass.svelte';
import LineWidthMenu from './LineWidthMenu.svelte';
import MapTextLabel from './MapTextLabel.svelte';
import { COMPASS_STYLES } from './compassStyles';

const mounted: ReturnType<typeof mount>[] = [];
function show(component: unknown, props: Record<string, unknown>) {
  const target = document.createElement('div');
  document.body.append(target);
  const instance = mount(component as Parameters<typeof mount>[0], { target, props });
  mounted.push(instance);
  flushSync();
  return target;
}
afterEach(() => {
  mounted.splice(0).forEach((m) => unmount(m));
  document.body.querySelectorAll('div:not(#portal)').forEach((d) => d.remove());
});

const pointer = (type: string, x: number, y: number) => Object.assign(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, buttons: 1 }), { pointerId: 1, pointerType: 'mouse' });
const byAlt = (alt: string) => document.querySelector<HTMLImageElement>(`img[alt="${alt}"]`)!.closest('button')!;
const byText = (text: string, root: ParentNode = document) => [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;
const click = (el: Element) => {
  el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  flushSync();
};

describe('LineWidthMenu', () => {
  it('steps stop at 25 and at 1, and 确定 sends the width', () => {
    const onconfirm = vi.fn();
    show(LineWidthMenu, { show: true, x: 10, y: 10, onconfirm });
    const value = () => (document.querySelector('[data-testid="line-width-value"]') as HTMLInputElement).value;
    expect(value()).toBe('3');
    for (let i = 0; i < 30; i++) click(byAlt('fromtop'));
    expect(value()).toBe('25');
    for (let i = 0; i < 30; i++) click(byAlt('frombottom'));
    expect(value()).toBe('1');
    click(byAlt('fromtop'));
    click(byText('确定'));
    expect(onconfirm).toHaveBeenCalledWith(2);
  });

  it('the backdrop closes it', () => {
    show(LineWidthMenu, { show: true });
    click(document.querySelector('[aria-label="关闭菜单"]')!);
    expect(document.querySelector('[data-testid="line-width-menu"]')).toBeNull();
  });
});

describe('ColorPickerPopup', () => {
  it('a preset sets the active tab, RGB fields build the colour, 确定 sends both normalised', () => {
    const onconfirm = vi.fn();
    show(ColorPickerPopup, { initialLineColor: 'abc', initialTextColor: '#12345', onconfirm });
    const popup = document.querySelector('[data-testid="color-picker-popup"]')!;
    expect(popup.querySelector('[data-testid="color-hex"]')!.textContent).toBe('#aabbcc');
    click(byText('文字颜色', popup));
    click(popup.querySelector('[aria-label="#E53935"]')!);
    expect(popup.querySelector('[data-testid="color-hex"]')!.textContent).toBe('#E53935');
    click(byText('线条颜色', popup));
    click(byText('RGB', popup));
    const red = popup.querySelector<HTMLInputElement>('[data-testid="rgb-r"]')!;
    red.value = '300';
    red.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(popup.querySelector('[data-testid="color-hex"]')!.textContent).toBe('#ffbbcc');
    click(byText('确定', popup));
    expect(onconfirm).toHaveBeenCalledWith({ lineColor: '#ffbbcc', textColor: '#E53935' });
  });

  it('text colour only shows the one title and the backdrop closes it', () => {
    show(ColorPickerPopup, { textColorOnly: true });
    const popup = document.querySelector('[data-testid="color-picker-popup"]')!;
    expect(popup.querySelector('h3')!.textContent).toBe('文字颜色');
    expect(byText('线条颜色', popup)).toBeUndefined();
    click(document.querySelector('[aria-label="关闭颜色选择器"]')!);
    expect(document.querySelector('[data-testid="color-picker-popup"]')).toBeNull();
  });
});

describe('DraggableCompass', () => {
  const drag = (el: Element, dx: number, dy: number) => {
    el.dispatchEvent(pointer('pointerdown', 100, 100));
    el.dispatchEvent(pointer('pointermove', 100 + dx, 100 + dy));
    el.dispatchEvent(pointer('pointerup', 100 + dx, 100 + dy));
    flushSync();
  };

  it('starts at the parent width − 50; 2 px is a click, 3 px only moves', () => {
    show(DraggableCompass, { parentWidth: 400, parentHeight: 300 });
    const button = document.querySelector<HTMLElement>('[data-testid="draggable-compass"]')!;
    expect(button.style.left).toBe('350px');
    drag(button, 3, 3);
    expect(document.querySelector('[data-testid="compass-style-picker"]')).toBeNull();
    expect(button.style.left).toBe('350px'); // never past the parent width − 50
    expect(button.style.top).toBe('3px');
    drag(button, 2, -2);
    expect(document.querySelector('[data-testid="compass-style-picker"]')).not.toBeNull();
  });

  it('a chosen style replaces the arrow and closes the picker; 确定 without a choice keeps it', () => {
    show(DraggableCompass, { parentWidth: 400, parentHeight: 300 });
    const button = document.querySelector<HTMLElement>('[data-testid="draggable-compass"]')!;
    const image = () => button.querySelector('img')!.getAttribute('src');
    const before = image();
    drag(button, 0, 0);
    click(byText('确定', document.querySelector('[data-testid="compass-style-picker"]')!));
    expect(image()).toBe(before);
    drag(button, 0, 0);
    click(byAlt('指北针5'));
    click(byText('确定', document.querySelector('[data-testid="compass-style-picker"]')!));
    expect(image()).toBe(COMPASS_STYLES[4].image);
    expect(document.querySelector('[data-testid="compass-style-picker"]')).toBeNull();
  });
});

describe('MapTextLabel', () => {
  it('typing sends the text; a press elsewhere ends editing unless the text is blank', () => {
    const ontextChange = vi.fn();
    show(MapTextLabel, { id: 'top', position: { x: 5, y: 6 }, ontextChange });
    const label = document.getElementById('text-editor-top')!;
    expect([label.style.left, label.style.top, label.style.width, label.style.height]).toEqual(['5px', '6px', '180px', '40px']);
    const field = label.querySelector('textarea')!;
    expect(field.placeholder).toBe('请输入文字');
    field.value = '   ';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    document.body.dispatchEvent(pointer('pointerdown', 0, 0));
    flushSync();
    expect(label.querySelector('textarea')).not.toBeNull();
    field.value = '北至林道';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    expect(ontextChange).toHaveBeenLastCalledWith('北至林道');
    field.dispatchEvent(pointer('pointerdown', 0, 0));
    flushSync();
    expect(label.querySelector('textarea')).not.toBeNull();
    document.body.dispatchEvent(pointer('pointerdown', 0, 0));
    flushSync();
    expect(label.querySelector('textarea')).toBeNull();
    expect(label.textContent).toContain('北至林道');
    click(label.querySelector('[data-testid="map-text-label-text"]')!);
    expect(label.querySelector('textarea')).not.toBeNull();
  });

  it('a vertical label starts at 40 × 120, resizes no smaller than 50 × 50, and close hides it', () => {
    const onclose = vi.fn();
    show(MapTextLabel, { id: 'left', isVertical: true, onclose });
    const label = document.getElementById('text-editor-left')!;
    expect([label.style.width, label.style.height]).toEqual(['40px', '120px']);
    const corner = [...label.querySelectorAll('[aria-label="Resize"]')][1];
    corner.dispatchEvent(pointer('pointerdown', 100, 100));
    label.dispatchEvent(pointer('pointermove', 0, 0));
    label.dispatchEvent(pointer('pointerup', 0, 0));
    flushSync();
    expect([label.style.width, label.style.height]).toEqual(['50px', '50px']);
    click(byAlt('close'));
    expect(document.getElementById('text-editor-left')).toBeNull();
    expect(onclose).toHaveBeenCalled();
  });
});

describe('MapTextLabel while typing', () => {
  it('keeps the focus in the box being typed in when its owner hands the props again', () => {
    let items = $state([
      { id: 'top', show: true, iseditor: true, text: '' },
      { id: 'right', show: true, iseditor: true, text: '' },
    ]);
    for (const i of [0, 1]) {
      show(MapTextLabel, {
        get id() { return items[i].id; },
        get show() { return items[i].show; },
        set show(v: boolean) { items[i].show = v; },
        get iseditor() { return items[i].iseditor; },
        set iseditor(v: boolean) { items[i].iseditor = v; },
        get text() { return items[i].text; },
        set text(v: string) { items[i].text = v; },
      });
    }
    const top = document.querySelector<HTMLTextAreaElement>('#text-editor-top textarea')!;
    top.focus();
    items = items.map((item) => ({ ...item }));
    flushSync();
    expect(document.activeElement).toBe(top);
  });

  it('sends what an input method composed once the composition ends, not its pinyin', () => {
    const ontextChange = vi.fn();
    show(MapTextLabel, { id: 'top', ontextChange });
    const field = document.querySelector<HTMLTextAreaElement>('#text-editor-top textarea')!;
    field.dispatchEvent(new CompositionEvent('compositionstart', { bubbles: true }));
    for (const typed of ['b', 'be', 'bei']) {
      field.value = typed;
      field.dispatchEvent(new InputEvent('input', { bubbles: true, isComposing: true }));
    }
    expect(ontextChange).not.toHaveBeenCalled();
    field.value = '北';
    field.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true, data: '北' }));
    expect(ontextChange).toHaveBeenLastCalledWith('北');
    field.value = '北至';
    field.dispatchEvent(new InputEvent('input', { bubbles: true }));
    expect(ontextChange).toHaveBeenLastCalledWith('北至');
  });
});
