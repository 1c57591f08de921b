import { describe, expect, it, vi } from 'vitest';
import { addScannedItem, builtInLayerItem, loadLayerInfo, mergeStoredItems, removeItem, saveLayerInfo, updateQuestion, type LayerItem } from './imageLayers';

const item = (id: string, label = 'L' + id): LayerItem => ({ id, label, url: `http://t${id}.example/{z}/{x}/{y}` });

describe('imagery layer list', () => {
  it('the built-in item stays first and a stored item with its id is not shown', () => {
    const list = mergeStoredItems([builtInLayerItem()], [item('1', 'fake'), item('2'), item('2', 'dup'), null, { id: 3 }]);
    expect(list.map((i) => [i.id, i.label])).toEqual([
      ['1', 'Pellumo影像'],
      ['2', 'L2'],
    ]);
    expect(list[0].url).toMatch(/base\/v1\/img\/\{z\}\/\{x\}\/\{y\}\?tmsIds=w&format=webp&token=/);
  });

  it.each([
    ['the chosen one: the first remaining is chosen', 1, '2', '1'],
    ['another one: the choice stays', 2, '2', '2'],
  ])('deleting %s', (_n, index, chosen, after) => {
    const { list, chosenId } = removeItem([builtInLayerItem(), item('2'), item('3')], index, chosen);
    expect(list).toHaveLength(2);
    expect(chosenId).toBe(after);
  });

  it('deleting every item leaves nothing chosen', () => {
    let state = { list: [item('2')], chosenId: '2' as string | null };
    state = removeItem(state.list, 0, state.chosenId);
    expect(state).toEqual({ list: [], chosenId: null });
  });

  it('scanning a known name asks before updating and keeps one item', () => {
    const ask = vi.fn().mockReturnValue(true);
    const first = addScannedItem([builtInLayerItem()], { name: '测试影像', url: 'http://a/{z}/{x}/{y}' }, ask);
    expect(first.item).toEqual({ id: '2', label: '测试影像', url: 'http://a/{z}/{x}/{y}' });
    expect(ask).not.toHaveBeenCalled();
    const second = addScannedItem(first.list, { name: '测试影像', url: 'http://b/{z}/{x}/{y}' }, ask);
    expect(ask).toHaveBeenCalledWith('测试影像');
    expect(second.list).toHaveLength(2);
    expect(second.item.url).toBe('http://b/{z}/{x}/{y}');
    const declined = addScannedItem(second.list, { name: '测试影像', url: 'http://c/{z}/{x}/{y}' }, () => false);
    expect(declined.item.url).toBe('http://b/{z}/{x}/{y}');
    expect(updateQuestion('测试影像')).toBe('图层 "测试影像" 已经存在，是否要更新？');
  });

  it('stores every item but the built-in one, updating the known record or adding one', async () => {
    const dao = { getLayerItemsByProjectId: vi.fn().mockResolvedValue([]), updateLayerItems: vi.fn(), addLayerItems: vi.fn() };
    expect(await loadLayerInfo('p', dao)).toEqual({ record: null, items: [] });
    await saveLayerInfo('p', null, [builtInLayerItem(), item('2')], dao);
    expect(dao.addLayerItems).toHaveBeenCalledWith({ projectId: 'p', layerItems: [item('2')] });
    const record = { _id: 'layerinfo_p', projectId: 'p', createdAt: 1, layerItems: [item('2')] };
    dao.getLayerItemsByProjectId.mockResolvedValue([record]);
    const loaded = await loadLayerInfo('p', dao);
    expect(loaded.items).toEqual([item('2')]);
    await saveLayerInfo('p', loaded.record, [builtInLayerItem()], dao);
    expect(dao.updateLayerItems).toHaveBeenCalledWith({ ...record, layerItems: [] });
  });
});
