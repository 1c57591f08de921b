import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ParcelBoundary } from './parcelBoundary';
import ZoneRangeDialog from './ZoneRangeDialog.svelte';
import { resetZoneRange, setZoneRange, zoneRangeStore } from './zoneRange';

const portal = () => document.getElementById('portal')!;
const field = (name: string) => portal().querySelector(`input[name="${name}"]`) as HTMLInputElement;
const button = (label: string) => [...portal().querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label)!;
const dialog = () => portal().querySelector('[data-testid="zone-range-dialog"]');

const twelve: ParcelBoundary = {
  north: { start: 'J1', end: 'J3', middle: '2-2' },
  east: { start: 'J4', end: 'J6', middle: '5-5' },
  south: { start: 'J7', end: 'J9', middle: '8-8' },
  west: { start: 'J10', end: 'J1', middle: '11-12' },
};

let instance: ReturnType<typeof mount> | null = null;
function open(boundary: ParcelBoundary | null) {
  const onconfirm = vi.fn();
  instance = mount(ZoneRangeDialog, { target: document.body, props: { show: true, onconfirm, getParcelBoundary: () => boundary } });
  flushSync();
  return onconfirm;
}
afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
  resetZoneRange();
});

describe('ZoneRangeDialog', () => {
  it('prefills from the runs of points, keeps a longer stored text, and writes the store', () => {
    setZoneRange({ north: 'J1-J3,林地' });
    open(twelve);
    expect(['north', 'east', 'south', 'west'].map((n) => field(n).value)).toEqual(['J1-J3,林地', 'J4-J6,', 'J7-J9,', 'J10-J1,']);
    expect(get(zoneRangeStore).east).toBe('J4-J6,');
    expect(field('west').placeholder).toBe('请输入');
  });

  it('with fewer than four points opens with the stored texts', () => {
    setZoneRange({ south: '路' });
    open(null);
    expect(['north', 'east', 'south', 'west'].map((n) => field(n).value)).toEqual(['', '', '路', '']);
  });

  it('each keystroke goes to the store; 更新四至说明 sends the four texts and closes', () => {
    const onconfirm = open(twelve);
    field('south').value = 'J7-J9,河流';
    field('south').dispatchEvent(new Event('input', { bubbles: true }));
    expect(get(zoneRangeStore).south).toBe('J7-J9,河流');
    button('更新四至说明').click();
    flushSync();
    expect(onconfirm).toHaveBeenCalledWith({ north: 'J1-J3,', east: 'J4-J6,', south: 'J7-J9,河流', west: 'J10-J1,' });
    expect(dialog()).toBeNull();
  });

  it.each([['关闭'], ['关闭弹窗']])('%s closes without the event; typed texts stay in the store', (label) => {
    const onconfirm = open(null);
    field('east').value = '山';
    field('east').dispatchEvent(new Event('input', { bubbles: true }));
    button(label).click();
    flushSync();
    expect(onconfirm).not.toHaveBeenCalled();
    expect(dialog()).toBeNull();
    expect(get(zoneRangeStore).east).toBe('山');
  });
});

describe('setZoneRange', () => {
  it.each([
    ['some sides', { north: '北山' }, { north: '北山', east: '', south: '', west: '' }],
    ['a stored record with other members and numbers', { north: 'N', west: 5, extra: 'x' }, { north: 'N', east: '', south: '', west: '' }],
    ['nothing', null, { north: '', east: '', south: '', west: '' }],
    ['a text', 'J1-J4', { north: '', east: '', south: '', west: '' }],
  ])('merges %s', (_name, sides, expected) => {
    setZoneRange(sides as never);
    expect(get(zoneRangeStore)).toEqual(expected);
    resetZoneRange();
  });
});
