import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import BoundaryMarkDialog from './BoundaryMarkDialog.svelte';
import type { BoundaryMarkData } from './boundaryPointEditor';

const portal = () => document.getElementById('portal')!;
const button = (label: string) => [...portal().querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label)!;
const radio = (label: string) => [...portal().querySelectorAll('label')].find((l) => l.textContent?.trim() === label)!.querySelector('input')!;
const other = () => portal().querySelector('[data-testid="boundary-mark-other"]') as HTMLInputElement;
const dialog = () => portal().querySelector('[data-testid="boundary-mark-dialog"]');

let instance: ReturnType<typeof mount> | null = null;
function open(data: Partial<BoundaryMarkData> = {}) {
  const onconfirm = vi.fn();
  const full = { pointId: 'boundary-2', markNumber: 'J3', markType: 'none', otherDescription: '', ...data };
  instance = mount(BoundaryMarkDialog, { target: document.body, props: { show: true, data: full, onconfirm } });
  flushSync();
  return onconfirm;
}
afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
});

function type(text: string) {
  other().value = text;
  other().dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

describe('BoundaryMarkDialog', () => {
  it('shows the number read-only and the five kinds in order, with the kind chosen', () => {
    open({ markType: 'concrete' });
    const number = portal().querySelector('[data-testid="boundary-mark-number"]') as HTMLInputElement;
    expect([number.value, number.readOnly]).toEqual(['J3', true]);
    const labels = [...portal().querySelectorAll('label')].map((l) => l.textContent?.trim());
    expect(labels).toEqual(['钢钎', '混凝土桩', '喷涂', '无标志', '其他']);
    expect(radio('混凝土桩').checked).toBe(true);
    expect(other().disabled).toBe(true);
    expect(other().placeholder).toBe('请输入');
  });

  it('确定 with 其他 and a text sends the kind and the text', () => {
    const onconfirm = open();
    radio('其他').click();
    flushSync();
    expect(other().disabled).toBe(false);
    type('木桩');
    button('确定').click();
    flushSync();
    expect(onconfirm).toHaveBeenCalledWith({ pointId: 'boundary-2', markNumber: 'J3', markType: 'other', otherDescription: '木桩', isDelete: false });
    expect(dialog()).toBeNull();
  });

  it.each([
    ['a kind outside the five', { markType: '界碑', otherDescription: '石' }, '石'],
    ['a point already of kind 其他', { markType: 'other', otherDescription: '木桩' }, '木桩'],
  ])('%s opens as 其他 with its text', (_name, data, text) => {
    open(data);
    expect(radio('其他').checked).toBe(true);
    expect(other().value).toBe(text);
  });

  it.each([['取消'], ['关闭'], ['关闭弹窗']])('%s closes without sending', (label) => {
    const onconfirm = open();
    radio('钢钎').click();
    flushSync();
    button(label).click();
    flushSync();
    expect(onconfirm).not.toHaveBeenCalled();
    expect(dialog()).toBeNull();
  });

  it('删除 sends a deletion and closes', () => {
    const onconfirm = open();
    (portal().querySelector('img[alt="删除"]')!.closest('button') as HTMLButtonElement).click();
    flushSync();
    expect(onconfirm).toHaveBeenCalledWith({ pointId: 'boundary-2', isDelete: true });
    expect(dialog()).toBeNull();
  });
});
