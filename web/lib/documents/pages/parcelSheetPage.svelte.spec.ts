import { flushSync, mount, tick, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyMapSetting, initialSettings, settingStore, toMapSetting } from '../../map/stores';
import { toast } from '../../webshell/toast';
import { plotOfLandStore, resetPlotOfLand } from '../parcelMap/plotOfLandStore';
import ParcelSheetPage from './ParcelSheetPage.svelte';

let page: ReturnType<typeof mount> | null = null;
const target = () => document.getElementById('sheet-host')!;
const sheet = () => document.getElementById('project-zongditu')!;
const byText = (text: string) => [...sheet().querySelectorAll('[role="button"]')].find((el) => el.textContent === text) as HTMLElement;
const button = (label: string) => document.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`)!;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  resetPlotOfLand();
  settingStore.set({ ...initialSettings(), normalCode: '530102001001GB00001' });
  const host = document.createElement('div');
  host.id = 'sheet-host';
  document.body.append(host);
  page = mount(ParcelSheetPage, { target: host, props: { projectId: 'p1' } });
  flushSync();
});
afterEach(() => {
  if (page) unmount(page);
  target().remove();
  toast.clear();
});

const publish = (areaM2 = 1000) => {
  plotOfLandStore.set({ plotOfLand: { scale: 1500, sheetNumber: 'G48G001001', areaM2 }, plotBase64Image: 'data:image/png;base64,AAAA' });
  flushSync();
};

async function edit(el: HTMLElement, value: string) {
  el.click();
  flushSync();
  await tick();
  const input = document.getElementById('edit-input') as HTMLInputElement;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  flushSync();
}

describe('ParcelSheetPage', () => {
  it('shows the empty state until there is a parcel image, and the export then only fails', async () => {
    expect(sheet().textContent).toContain('暂无数据');
    expect(await (page as unknown as { handleExport(): Promise<boolean> }).handleExport()).toBe(false);
    expect(console.error).toHaveBeenCalledWith('导出失败:', expect.objectContaining({ message: '找不到要导出的元素' }));
  });

  it('fills the default template and keeps 权利人 across a switch to forestry and back', async () => {
    publish();
    const text = sheet().innerText ?? sheet().textContent;
    expect(text).toContain('宗地代码：');
    expect(sheet().textContent).toContain('530102001001GB00001');
    expect(sheet().textContent).toContain('G48G001001');
    expect(sheet().textContent).toContain('比例尺：1:1500');
    expect(sheet().textContent).toContain('单位：平方米');
    await edit(byText('点击输入'), '林业合作社');
    expect(sheet().textContent).toContain('林业合作社');
    button('ic_switch_model').click();
    flushSync();
    expect(sheet().textContent).toContain('单位：m.m²');
    expect(sheet().textContent).toContain('权利人：');
    expect(sheet().textContent).toContain('林业合作社');
    expect(sheet().textContent).toContain('界址点说明');
    expect(sheet().textContent).toContain('2000国家大地坐标系');
    // The footer field without a label shows only the scale.
    expect([...sheet().querySelectorAll('span')].some((s) => s.textContent === '1:1500')).toBe(true);
    await edit(byText('闭合线'), '闭合边');
    button('ic_switch_model').click();
    flushSync();
    button('ic_switch_model').click();
    flushSync();
    expect(sheet().textContent).toContain('闭合边');
    expect(sheet().textContent).toContain('林业合作社');
  });

  it('shows the area and its unit in the settings in force, also after they change', () => {
    publish(94899.78);
    const header = () => sheet().textContent!.replace(/\s+/g, '');
    const settings = (areaUnit: string, areaDecimal: number) => {
      applyMapSetting({ ...toMapSetting(initialSettings()), areaUnit, areaDecimal });
      flushSync();
    };
    expect(header()).toContain('单位：平方米');
    expect(header()).toContain('宗地面积：94899.78');
    settings('mu', 4);
    expect(header()).toContain('单位：亩');
    expect(header()).toContain('宗地面积：142.349');
    settings('hectare', 3);
    expect(header()).toContain('单位：公顷');
    expect(header()).toContain('宗地面积：9.49');
  });

  it('adds one area label and rewrites it after 编号 is committed', async () => {
    publish(1000);
    button('ic_switch_model').click();
    flushSync();
    const code = [...sheet().querySelectorAll('[role="button"]')].filter((el) => el.textContent === '点击输入');
    await edit(code[code.length - 1] as HTMLElement, 'A-1');
    button('addStencil').click();
    flushSync();
    // A text field shows the label's carriage return as a second line break.
    const field = () => document.querySelector<HTMLTextAreaElement>('[data-testid="map-text-label"] textarea')!;
    expect(field().value).toBe('A-1\n\n1000平方米,1.50亩');
    const show = vi.spyOn(toast, 'show');
    button('addStencil').click();
    flushSync();
    expect(show).toHaveBeenCalledWith('只能添加一个文本');
    await edit([...sheet().querySelectorAll('[role="button"]')].find((el) => el.textContent === 'A-1') as HTMLElement, 'A-2');
    expect(field().value).toBe('A-2\n\n1000平方米, 合1.50亩');
  });
});
