import fs from 'node:fs';
import path from 'node:path';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { baseStyle } from '../map/baseStyle';
import { LayerOperations } from '../map/layerOperations';
import { resetMapStoresForProject } from '../map/stores';
import { FakeMap } from '../map/testing/fakeMap';
import LandCategoryFilterDialog from './LandCategoryFilterDialog.svelte';
import { createShpImportManager, getShpImportManager } from './shpImportManager';

const fixture = (name: string) => new File([fs.readFileSync(path.join(__dirname, 'fixtures', name))], name);
let instance: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
  getShpImportManager()?.destory();
  resetMapStoresForProject();
});

async function open(selectedShpName: string | null, imported = true) {
  const map = new FakeMap(baseStyle());
  const ops = new LayerOperations(map);
  const manager = createShpImportManager(map, ops);
  if (imported) {
    manager.pick = async () => ['shp', 'dbf', 'prj'].map((e) => fixture('gbk.' + e));
    const result = (await manager.importShpFile())!;
    await ops.handleShpImport(result.name, result.geojson);
  }
  const props = $state({ show: true, selectedShpName });
  instance = mount(LandCategoryFilterDialog, { target: document.body, props });
  flushSync();
  const dialog = () => document.querySelector('[data-testid="land-category-dialog"]') as HTMLElement | null;
  const button = (label: string) => [...dialog()!.querySelectorAll('button')].find((b) => b.textContent!.trim() === label)!;
  const boxes = () => [...dialog()!.querySelectorAll('input[type="checkbox"]')] as HTMLInputElement[];
  const tick = (i: number) => {
    boxes()[i].click();
    flushSync();
  };
  return { manager, ops, props, dialog, button, boxes, tick };
}

describe('LandCategoryFilterDialog', () => {
  it('says what is missing', async () => {
    const none = await open(null, false);
    expect(none.dialog()!.textContent).toContain('请先选择一个SHP图层');
    unmount(instance!);
    getShpImportManager()?.destory();
    const empty = await open('other', false);
    expect(empty.dialog()!.textContent).toContain('所选SHP文件没有地类信息');
  });

  it('ticks groups and children, applies the filter, then asks for the deletion', async () => {
    const { manager, dialog, button, boxes, tick, props } = await open('gbk');
    expect(dialog()!.textContent).toContain('乔木林地');
    // 林地, 乔木林地, 灌木林地, 耕地, 水田
    expect(boxes().map((b) => b.checked)).toEqual([false, false, false, false, false]);
    const apply = vi.spyOn(manager, 'applyLandCategoryFilters');
    button('应用筛选').click();
    flushSync();
    expect(button('删除未选小班').disabled).toBe(true);
    tick(0);
    expect(boxes().map((b) => b.checked)).toEqual([true, true, true, false, false]);
    tick(2);
    expect(boxes().map((b) => b.checked)).toEqual([false, true, false, false, false]);
    tick(4);
    expect(boxes().map((b) => b.checked)).toEqual([false, true, false, true, true]);
    expect(manager.getShpLandCategoryFilters('gbk')!.filters[1].checked).toBe(true);
    button('应用筛选').click();
    flushSync();
    expect(apply).toHaveBeenLastCalledWith('gbk', manager.getShpLandCategoryFilters('gbk')!.filters);
    expect(button('删除未选小班').disabled).toBe(false);
    const asked = vi.fn();
    window.addEventListener('unSelected', asked);
    button('删除未选小班').click();
    window.removeEventListener('unSelected', asked);
    expect(asked).toHaveBeenCalledTimes(1);
    button('重置').click();
    flushSync();
    expect(boxes().map((b) => b.checked)).toEqual([false, false, false, false, false]);
    expect(apply).toHaveBeenCalledTimes(2);
    button('×').click();
    flushSync();
    expect(props.show).toBe(false);
    expect(dialog()).toBeNull();
  });

  it('loads the groups again on shpLoad', async () => {
    const { manager, boxes } = await open('gbk');
    manager.addShpLandCategoryFilters('gbk', [{ typeName: '林地', checked: true, children: [{ typeName: '乔木林地', polygonIndex: 0, color: '#228B22', checked: true }] }]);
    window.dispatchEvent(new Event('shpLoad'));
    flushSync();
    expect(boxes().map((b) => b.checked)).toEqual([true, true]);
  });
});
