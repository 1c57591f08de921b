import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getShpImportManager } from '../survey/shpImportManager';
import { isLoading } from '../webshell/loading';
import { toast } from '../webshell/toast';
import { baseStyle } from './baseStyle';
import LayerPanel from './LayerPanel.svelte';
import { addShpLayerEntry, dialogStore, layerStore, mapStore, resetMapStoresForProject } from './stores';
import { FakeMap } from './testing/fakeMap';

let instance: ReturnType<typeof mount> | null = null;
const rows = () => [...document.querySelectorAll('[data-testid="layer-row"]')] as HTMLElement[];

async function mountPanel() {
  mapStore.update((s) => ({ ...s, map: new FakeMap(baseStyle()) }));
  instance = mount(LayerPanel, { target: document.body, props: { projectId: 'p1' } });
  flushSync();
  await tick();
  return getShpImportManager()!;
}

beforeEach(() => toast.clear());
afterEach(() => {
  if (instance) unmount(instance);
  instance = null;
  mapStore.update((s) => ({ ...s, map: null }));
  resetMapStoresForProject();
});

describe('LayerPanel', () => {
  it('cancelling the file picker shows no message and hides the loading overlay', async () => {
    const manager = await mountPanel();
    vi.spyOn(manager, 'importShpFile').mockResolvedValue(null);
    [...document.querySelectorAll('button')].find((b) => b.textContent === '导入')!.click();
    await tick();
    await Promise.resolve();
    expect(get(isLoading).show).toBe(false);
    expect(get(toast)).toEqual([]);
  });

  it('an import failure shows the manager message', async () => {
    const manager = await mountPanel();
    vi.spyOn(manager, 'importShpFile').mockRejectedValue(new Error('暂时不支持多个shp文件同时导入'));
    [...document.querySelectorAll('button')].find((b) => b.textContent === '导入')!.click();
    await vi.waitFor(() => expect(get(toast).map((t) => t.message)).toEqual(['暂时不支持多个shp文件同时导入']));
    expect(get(isLoading).show).toBe(false);
  });

  it('the tick box of a shapefile row toggles it without opening the menu; the row opens it', async () => {
    await mountPanel();
    addShpLayerEntry('forest', [100, 20, 101, 21]);
    flushSync();
    const row = rows()[3];
    const box = row.querySelector('input')!;
    box.click();
    flushSync();
    expect(get(layerStore)[3].checked).toBe(false);
    expect(document.querySelector('[data-testid="shp-context-menu"]')).toBeNull();
    row.click();
    flushSync();
    expect(document.querySelector('[data-testid="shp-context-menu"]')).not.toBeNull();
    expect(getShpImportManager()!.getSelectedShpLayer()).toBe('forest');
  });

  it('the imagery row opens the selector anchored to it; the drawing row does nothing', async () => {
    await mountPanel();
    rows()[1].click();
    flushSync();
    expect(get(dialogStore).imageLayerSelector.show).toBe(false);
    rows()[0].click();
    flushSync();
    expect(get(dialogStore).imageLayerSelector).toMatchObject({ show: true, triggerElement: rows()[0] });
    expect(get(layerStore)[0].isSelected).toBe(true);
    get(layerStore)[0].isSelected = false;
  });

  it('a delete of unpicked features that removes nothing sends no shpLoad; a section change cancels the pick', async () => {
    const manager = await mountPanel();
    const cancel = vi.spyOn(manager, 'cancelSelect');
    const loads = vi.fn();
    window.addEventListener('shpLoad', loads);
    addShpLayerEntry('forest', [100, 20, 101, 21]);
    flushSync();
    rows()[3].click();
    flushSync();
    [...document.querySelectorAll('button')].find((b) => b.textContent === '启动小班选择')!.click();
    flushSync();
    window.dispatchEvent(new CustomEvent('switchPage', { detail: { index: 1 } }));
    flushSync();
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[data-testid="shp-select-bar"]')).toBeNull();
    window.dispatchEvent(new Event('unSelected'));
    await tick();
    expect(loads).not.toHaveBeenCalled();
    vi.spyOn(manager, 'executeUnselectedDelete').mockResolvedValue({ isDelete: true, newData: null });
    window.dispatchEvent(new Event('unSelected'));
    await vi.waitFor(() => expect(loads).toHaveBeenCalledTimes(1));
    expect((loads.mock.calls[0][0] as Event & { drawLayer: unknown }).drawLayer).toBeTruthy();
    window.removeEventListener('shpLoad', loads);
  });
});
