// The one shapefile import manager of the layer-making map. Until shapefile reading
// lands, importing reports that it is unavailable; the lifecycle is the real one.
import type { FeatureCollection } from 'geojson';

export interface ShpImportResult {
  name: string;
  geojson: FeatureCollection;
}

export class ShpImportManager {
  selectedShpName: string | null = null;
  shpNames = new Set<string>();

  constructor(
    readonly map: unknown,
    readonly layerOperations: unknown,
  ) {}

  async importShpFile(): Promise<ShpImportResult | null> {
    throw new Error('导入 SHP 文件失败: 暂不支持');
  }

  enableShpLayerSelection(): void {}
  cancelSelect(): void {}

  /** Whether any feature was deleted. */
  async executeUnselectedDelete(): Promise<boolean> {
    return false;
  }

  setSelectedShpLayer(name: string | null): void {
    this.selectedShpName = name;
  }

  getSelectedShpLayer(): string | null {
    return this.selectedShpName;
  }

  deleteShpLayer(name: string): void {
    this.shpNames.delete(name);
    if (this.selectedShpName === name) this.selectedShpName = null;
  }

  queryShpsFeature(): Record<string, unknown[]> {
    return {};
  }

  destory(): void {
    if (current === this) current = null;
  }
}

let current: ShpImportManager | null = null;

export function createShpImportManager(map: unknown, layerOperations: unknown): ShpImportManager {
  if (!current) current = new ShpImportManager(map, layerOperations);
  return current;
}

export function getShpImportManager(): ShpImportManager | null {
  return current;
}
