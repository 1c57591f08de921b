import { describe, expect, it } from 'vitest';
import { drawLayers, DRAW_SOURCE, LayerOperations, shpLayerIds } from '../map/layerOperations';
import { FakeMap } from '../map/testing/fakeMap';
import { withCaptureLayers } from './captureLayers';

const square = { type: 'FeatureCollection', features: [{ type: 'Feature', properties: {}, geometry: { type: 'Polygon', coordinates: [[[102.83, 24.88], [102.831, 24.88], [102.831, 24.881], [102.83, 24.88]]] } }] };

async function mapWithTwoShapefiles() {
  const map = new FakeMap({ sources: { [DRAW_SOURCE]: { type: 'geojson', data: { type: 'FeatureCollection', features: [] } } }, layers: drawLayers() });
  const ops = new LayerOperations(map);
  for (const name of ['林班', '道路']) await ops.handleShpImport(name, square as never);
  return { map, ops };
}

const shown = (map: FakeMap) => Object.fromEntries(map.layers.map((l) => [l.id, (l.layout?.visibility as string | undefined) ?? 'visible']));

describe('layers around a location-map capture', () => {
  it.each([
    ['after a capture', async () => 'picture'],
    ['after a failed capture', async () => Promise.reject(new Error('no picture'))],
  ])('%s every layer has its own visibility back, a hidden shapefile layer stays hidden', async (_name, capture) => {
    const { map, ops } = await mapWithTwoShapefiles();
    ops.handleShpLayer(false, '道路');
    ops.handleMeasurementsLayer(false);
    const before = shown(map);
    let during: Record<string, string> = {};
    await withCaptureLayers(map, async () => {
      during = shown(map);
      return capture();
    }).catch(() => undefined);
    expect(shown(map)).toEqual(before);
    expect(Object.values(shpLayerIds('道路')).map((id) => shown(map)[id])).toEqual(['none', 'none', 'none', 'none']);
    // While it draws: no drawing, no shapefile, the red outline.
    expect(Object.entries(during).filter(([id, v]) => (id.includes('shp-import') || ['draw', 'draw-points'].includes(id)) && v !== 'none')).toEqual([]);
    expect(during['draw-screenshot']).toBe('visible');
  });

  it('two captures one after the other share the hiding and leave the layers as they were', async () => {
    const { map, ops } = await mapWithTwoShapefiles();
    ops.handleShpLayer(false, '道路');
    const before = shown(map);
    let release = () => {};
    const first = withCaptureLayers(map, () => new Promise<void>((resolve) => (release = resolve)));
    let seenBySecond: Record<string, string> = {};
    const second = withCaptureLayers(map, async () => {
      await first;
      seenBySecond = shown(map);
    });
    release();
    await Promise.all([first, second]);
    expect(seenBySecond['shp-import-fill林班']).toBe('none');
    expect(shown(map)).toEqual(before);
  });
});
