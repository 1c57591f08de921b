import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BoundaryPoint } from '$lib/drawing/boundaryPoints';
import { chosenKey, type BoundaryLineData } from './boundaryMarker';
import BoundaryMarkerTable from './BoundaryMarkerTable.svelte';
import BoundaryMarkerTableDialog from './BoundaryMarkerTableDialog.svelte';
import { pointsAround } from './testing';

const manager = vi.hoisted(() => ({
  committed: null as BoundaryPoint[] | null,
  updateBoundaryMark: vi.fn(async (_points: unknown[], _notify?: boolean) => {}),
  getBoundaryFeature() {
    return this.committed;
  },
}));
vi.mock('$lib/drawing/drawManager', () => ({ getInstance: () => manager }));
const exported = vi.hoisted(() => vi.fn());
vi.mock('./download', async (actual) => ({ ...(await actual<typeof import('./download')>()), downloadBlob: exported }));

const byLabel = (label: string) => document.querySelector(`[aria-label="${label}"]`) as HTMLButtonElement & HTMLInputElement;
const type = (label: string, text: string) => {
  byLabel(label).value = text;
  byLabel(label).dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
};
const click = (el: Element) => {
  (el as HTMLElement).click();
  flushSync();
};
const chosen = (label: string) => byLabel(label).getAttribute('aria-pressed') === 'true';
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;

let instance: ReturnType<typeof mount> | null = null;
beforeEach(() => {
  manager.committed = null;
  manager.updateBoundaryMark.mockClear();
  exported.mockClear();
});
afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
});

function table(props: Record<string, unknown> = {}) {
  const features = pointsAround(3);
  const api = mount(BoundaryMarkerTable, { target: document.body, props: { boundaryFeaturesData: features, ...props } });
  instance = api;
  flushSync();
  return { features, api: api as unknown as { handleData(f: BoundaryPoint[]): void; confrimData(): ReturnType<typeof Object>; handleExport(): Promise<void> } };
}

describe('BoundaryMarkerTable', () => {
  it('shows a row per point and a line between each pair, the closing one included', () => {
    table();
    expect(document.querySelectorAll('[data-point-row]')).toHaveLength(3);
    for (const name of ['J1-J2', 'J2-J3', 'J3-J1']) expect(byLabel(name + ' 界址边长').value).toMatch(/^\d+\.\d{2}$/);
    expect([chosen('J1-J2 软界'), chosen('J1-J2 中'), chosen('J2 无标志')]).toEqual([true, true, true]);
    expect(document.querySelectorAll('img[alt="已选择"]')).toHaveLength(3 + 3 * 2);
  });

  it('a click chooses one kind and writes it to the point; typing writes the line', () => {
    const { features, api } = table();
    click(byLabel('J2 钢钎'));
    click(byLabel('J2-J3 围墙'));
    click(byLabel('J2-J3 围墙'));
    type('J2-J3 相邻宗地权利人', '李四');
    type('J3 其他', '木桩');
    expect([chosen('J2 钢钎'), chosen('J2 无标志'), chosen('J2-J3 围墙'), chosen('J2-J3 软界')]).toEqual([true, false, true, false]);
    expect(features[1].properties.markType).toBe('steel');
    expect((features[1].properties.lineData as BoundaryLineData[])[0]).toMatchObject({ neighbor: '李四', lineType: { wall: true, soft: false } });
    expect([features[2].properties.markType, features[2].properties.otherDescription]).toEqual(['other', '木桩']);
    const data = api.confrimData() as { leftTableData: { markType: Record<string, boolean> }[]; rightTableData: BoundaryLineData[] };
    expect(chosenKey(data.leftTableData[1].markType)).toBe('steel');
    expect(data.rightTableData[1].neighbor).toBe('李四');
    expect(manager.updateBoundaryMark).not.toHaveBeenCalled();
  });

  it('offers the neighbours typed before in a list without a search box', () => {
    table();
    expect(document.querySelector('[data-testid="select-panel"]')).toBeNull();
    type('J1-J2 相邻宗地权利人', ' 张三 ');
    byLabel('J1-J2 相邻宗地权利人').dispatchEvent(new FocusEvent('blur'));
    flushSync();
    click(byLabel('J3-J1 相邻宗地权利人'));
    const panel = document.querySelector('[data-testid="select-panel"]')!;
    expect(panel.querySelector('input')).toBeNull();
    expect([...panel.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim())).toEqual(['张三']);
    click(panel.querySelector('[role="option"]')!);
    expect(byLabel('J3-J1 相邻宗地权利人').value).toBe('张三');
    expect(document.querySelector('[data-testid="select-panel"]')).toBeNull();
  });

  it('with auto-save commits every change silently', () => {
    const { features } = table({ isAutoSave: true });
    click(byLabel('J1 喷涂'));
    expect(manager.updateBoundaryMark).toHaveBeenCalledTimes(1);
    expect(manager.updateBoundaryMark.mock.calls[0]).toEqual([features]);
  });

  it('disabled, nothing can be edited and the export still works', async () => {
    const { api } = table({ disabled: true });
    expect(document.querySelector('[data-testid="boundary-marker-table"]')!.className).toContain('opacity-80');
    expect([...document.querySelectorAll('[data-testid="boundary-marker-table"] button, [data-testid="boundary-marker-table"] input')].every((c) => (c as HTMLInputElement).disabled)).toBe(true);
    await api.handleExport();
    expect(exported).toHaveBeenCalledWith(expect.anything(), '界址标识表.xlsx');
  });

  it('handleData takes new features and rebuilds the rows', () => {
    const { api } = table();
    api.handleData(pointsAround(5));
    flushSync();
    expect(document.querySelectorAll('[data-point-row]')).toHaveLength(5);
    expect(byLabel('J5-J1 界址边长')).toBeTruthy();
  });
});

describe('BoundaryMarkerTableDialog', () => {
  function open(points: BoundaryPoint[] | null) {
    manager.committed = points;
    const onconfirm = vi.fn();
    instance = mount(BoundaryMarkerTableDialog, { target: document.body, props: { show: true, onconfirm } });
    flushSync();
    return onconfirm;
  }
  const dialog = () => document.querySelector('[data-testid="boundary-marker-table-dialog"]');

  it('edits a copy: ✕ and the backdrop leave the parcel points as they were', () => {
    for (const closer of ['关闭', '关闭弹窗']) {
      const points = pointsAround(3);
      const before = JSON.stringify(points);
      const onconfirm = open(points);
      expect(dialog()?.textContent).toContain('批量操作，拖动可改变弹窗位置');
      click(byLabel('J1 钢钎'));
      type('J1-J2 相邻宗地权利人', '李四');
      click(byLabel(closer));
      expect(dialog()).toBeNull();
      expect(JSON.stringify(points)).toBe(before);
      expect(onconfirm).not.toHaveBeenCalled();
      expect(manager.updateBoundaryMark).not.toHaveBeenCalled();
      unmount(instance!);
      instance = null;
    }
  });

  it('保存修改 commits the edited copy and hands the table back', async () => {
    const onconfirm = open(pointsAround(3));
    click(byLabel('J1 钢钎'));
    type('J1-J2 相邻宗地权利人', '李四');
    click(button('保存修改'));
    await vi.waitFor(() => expect(onconfirm).toHaveBeenCalled());
    const [committed, notify] = manager.updateBoundaryMark.mock.calls[0] as [BoundaryPoint[], boolean];
    expect(notify).toBe(true);
    expect(committed[0].properties.markType).toBe('steel');
    expect((committed[0].properties.lineData as BoundaryLineData[])[0].neighbor).toBe('李四');
    expect(onconfirm.mock.calls[0][0].tableData.rightTableData[0].neighbor).toBe('李四');
    flushSync();
    expect(dialog()).toBeNull();
  });

  it('without a drawing the table is empty and 保存修改 only closes', async () => {
    const onconfirm = open(null);
    expect(document.querySelectorAll('[data-point-row]')).toHaveLength(0);
    click(button('保存修改'));
    await vi.waitFor(() => expect(onconfirm).toHaveBeenCalled());
    expect(manager.updateBoundaryMark).not.toHaveBeenCalled();
  });

  it('导出Excel exports the copy as edited so far', async () => {
    open(pointsAround(3));
    click(button('导出Excel'));
    await vi.waitFor(() => expect(exported).toHaveBeenCalledWith(expect.anything(), '界址标识表.xlsx'));
  });
});

describe('dragging the marker table dialog', () => {
  it('moves it by its header and keeps the header in the window', () => {
    manager.committed = pointsAround(3);
    instance = mount(BoundaryMarkerTableDialog, { target: document.body, props: { show: true } });
    flushSync();
    const header = document.querySelector('[data-testid="boundary-marker-table-dialog"] [role="presentation"]')!;
    const panel = document.querySelector('[data-testid="boundary-marker-table-dialog"]') as HTMLElement;
    const pointer = (type: string, x: number, y: number) => {
      const e = new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 });
      Object.defineProperty(e, 'pointerId', { value: 1 });
      header.dispatchEvent(e);
      flushSync();
    };
    pointer('pointerdown', 100, 20);
    pointer('pointermove', 160, 60);
    expect(panel.style.transform).toBe('translate(60px, 40px)');
    pointer('pointermove', 100, -5000);
    expect(panel.style.transform).toBe('translate(0px, -16px)');
    pointer('pointerup', 100, -5000);
    pointer('pointermove', 300, 300);
    expect(panel.style.transform).toBe('translate(0px, -16px)');
  });
});
