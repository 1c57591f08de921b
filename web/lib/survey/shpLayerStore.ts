// Imported shapefile layers kept per project on this machine, so that they come back
// when the project's map opens again.
import type { FeatureCollection } from 'geojson';
import { writable } from 'svelte/store';
import { projectShpGeoJsonDao } from '$lib/data/daos';
import type { ShpReadForm } from '$lib/data/daos/projectShpGeoJsonDao';
import type { LayerOperations } from '$lib/map/layerOperations';
import { getShpImportManager, type ShpImportManager } from './shpImportManager';

const isCollection = (v: unknown): v is FeatureCollection =>
  !!v && typeof v === 'object' && (v as FeatureCollection).type === 'FeatureCollection' && Array.isArray((v as FeatureCollection).features);

/** The layer saves running, per project: the name and the share written, in percent. */
export const layerSaves = writable<Record<string, { name: string; percent: number }>>({});

/**
 * Writes the layer into the project's record of that name, creating it the first time,
 * whole or not at all. The save goes on when the project's page closes; its progress
 * is in `layerSaves` meanwhile.
 */
export async function storeShpLayer(projectId: string, name: string, geojson: FeatureCollection): Promise<void> {
  const progress = (done: number) => layerSaves.update((all) => ({ ...all, [projectId]: { name, percent: Math.floor(done * 100) } }));
  progress(0);
  try {
    await projectShpGeoJsonDao.saveLayer({ projectId, shpName: name, shpGeoJson: geojson }, progress);
  } finally {
    layerSaves.update(({ [projectId]: _done, ...rest }) => rest);
  }
}

/** The project's stored layers, read (for `restoreShpLayers`). */
export function readShpLayers(projectId: string): Promise<ShpReadForm[]> {
  return projectShpGeoJsonDao.findByProjectId(projectId);
}

/**
 * Draws the project's stored layers again, classified as on import; `records` when they
 * were asked for already (while the map was still starting).
 */
export async function restoreShpLayers(projectId: string, manager: ShpImportManager, layerOps: LayerOperations, records = readShpLayers(projectId)): Promise<string[]> {
  const restored: string[] = [];
  for (const record of await records) {
    // The panel may have gone (another project opened) while the records were read.
    if (getShpImportManager() !== manager) break;
    // A layer stored empty would have no row to delete it from, and would block every import.
    if (!isCollection(record.shpGeoJson) || record.shpGeoJson.features.length === 0 || manager.shpNames.has(record.shpName)) continue;
    await layerOps.handleShpImport(record.shpName, manager.restoreShpLayer(record.shpName, record.shpGeoJson));
    restored.push(record.shpName);
  }
  return restored;
}
