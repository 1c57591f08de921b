import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, describe, expect, it, vi } from 'vitest';
import SettingsDialog from './SettingsDialog.svelte';
import { applyMapSetting, resetMapStoresForProject, settingStore, toMapSetting, type MapSetting } from './stores';

const portal = () => document.getElementById('portal')!;
const button = (label: string) => [...portal().querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label || b.textContent?.trim() === label)!;
const input = (id: string) => portal().querySelector(`[data-testid="settings-${id}"]`) as HTMLInputElement;
const radio = (label: string) => [...portal().querySelectorAll('label')].find((l) => l.textContent?.trim() === label)!.querySelector('input')!;

let instance: ReturnType<typeof mount> | null = null;
function open(onconfirm = vi.fn()) {
  instance = mount(SettingsDialog, { target: document.body, props: { show: true, onconfirm } });
  flushSync();
  return onconfirm;
}
afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
  resetMapStoresForProject();
});

describe('SettingsDialog', () => {
  it('opens with the stored settings; 万元 shows selected', () => {
    applyMapSetting({ ...toMapSetting(get(settingStore)), moneyUnit: 'tenThousand', areaUnit: 'hectare' });
    open();
    expect(radio('万元').checked).toBe(true);
    expect(radio('元').checked).toBe(false);
    expect(radio('公顷').checked).toBe(true);
  });

  it('the decimal buttons stop at 6 and at 0', () => {
    applyMapSetting({ ...toMapSetting(get(settingStore)), lengthDecimal: 6, areaDecimal: 0 });
    open();
    const [upLength, upArea] = [...portal().querySelectorAll('[aria-label="增加小数位数"]')] as HTMLButtonElement[];
    const [, downArea] = [...portal().querySelectorAll('[aria-label="减少小数位数"]')] as HTMLButtonElement[];
    upLength.click();
    downArea.click();
    flushSync();
    expect([input('lengthDecimal').value, input('areaDecimal').value]).toEqual(['6', '0']);
    upArea.click();
    flushSync();
    expect(input('areaDecimal').value).toBe('1');
  });

  it('typed decimals outside 0–6 are clamped on blur and on confirm', () => {
    const onconfirm = open();
    const box = input('lengthDecimal');
    box.value = '12';
    box.dispatchEvent(new Event('input', { bubbles: true }));
    box.dispatchEvent(new Event('blur'));
    flushSync();
    expect(box.value).toBe('6');
    const area = input('areaDecimal');
    area.value = '-3';
    area.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    button('确定').click();
    flushSync();
    const sent = onconfirm.mock.calls[0][0] as MapSetting;
    expect([sent.lengthDecimal, sent.areaDecimal]).toEqual([6, 0]);
  });

  it('取消 after editing changes nothing and sends nothing', () => {
    const before = toMapSetting(get(settingStore));
    const onconfirm = open();
    radio('千米').click();
    input('zoneCode').value = 'X';
    input('zoneCode').dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    button('取消').click();
    flushSync();
    expect(onconfirm).not.toHaveBeenCalled();
    expect(toMapSetting(get(settingStore))).toEqual(before);
    expect(portal().querySelector('[data-testid="settings-dialog"]')).toBeNull();
  });

  it('确定 sends the edited form', () => {
    const onconfirm = open();
    radio('亩').click();
    radio('千米').click();
    input('propertyCode').value = 'U-9';
    input('propertyCode').dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    button('确定').click();
    expect(onconfirm.mock.calls[0][0]).toMatchObject({ areaUnit: 'mu', lengthUnit: 'kilometers', propertyCode: 'U-9', scale: '1:5000' });
  });

  it('stays open with the edited values when the setting could not be kept', async () => {
    const onconfirm = open(vi.fn(async () => false));
    radio('千米').click();
    flushSync();
    button('确定').click();
    await vi.waitFor(() => expect(onconfirm).toHaveBeenCalled());
    await Promise.resolve();
    flushSync();
    expect(portal().querySelector('[data-testid="settings-dialog"]')).not.toBeNull();
    expect(radio('千米').checked).toBe(true);
  });
});
