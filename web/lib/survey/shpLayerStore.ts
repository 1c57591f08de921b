// Imported shapefile layers kept per project on this machine, so that they come back
// when the project's map opens again.
import type { FeatureCollection } from 'geojson';
import { projectShpGeoJsonDao } from '$lib/data/daos';
import type { LayerOperations } from '$lib/map/layerOperations';
import { getShpImportManager, type ShpImportManager } from './shpImportManager';

const isCollection = (v: unknown): v is FeatureCollection =>
  !!v && typeof v === 'object' && (v as FeatureCollection).type === 'FeatureCollection' && Array.isArray((v as FeatureCollection).features);

/** Writes the layer into the project's record of that name, creating it the first time. */
export async function storeShpLayer(projectId: string, name: string, geojson: FeatureCollection): Promise<void> {
  const stored = (await projectShpGeoJsonDao.findByProjectId(projectId)).find((r) => r.shpName === name);
  if (stored) await projectShpGeoJsonDao.update({ _id: stored._id, projectId, shpName: name, shpGeoJson: geojson });
  else await projectShpGeoJsonDao.create({ projectId, shpName: name, shpGeoJson: geojson });
}

/** Draws the project's stored layers again, classified as on import. */
export async function restoreShpLayers(projectId: string, manager: ShpImportManager, layerOps: LayerOperations): Promise<string[]> {
  const restored: string[] = [];
  for (const record of await projectShpGeoJsonDao.findByProjectId(projectId)) {
    // The panel may have gone (another project opened) while the records were read.
    if (getShpImportManager() !== manager) break;
    // A layer stored empty would have no row to delete it from, and would block every import.
    if (!isCollection(record.shpGeoJson) || record.shpGeoJson.features.length === 0 || manager.shpNames.has(record.shpName)) continue;
    await layerOps.handleShpImport(record.shpName, manager.restoreShpLayer(record.shpName, record.shpGeoJson));
    restored.push(record.shpName);
  }
  return restored;
}
