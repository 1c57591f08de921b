// The rules of the map toolbar: which tools it shows, what choosing one does, and the
// outline-editing modes of its bar. The component only draws the buttons.
import { get } from 'svelte/store';
import { LayerOperations } from '../map/layerOperations';
import type { MapLike } from '../map/mapLike';
import { dialogStore, type DialogName, type LayerEntry, mapStore, openDialog } from '../map/stores';
import { getShpImportManager } from '../survey/shpImportManager';
import { BoundaryManager } from './boundaryManager';
import { DrawManager } from './drawManager';
import { FreehandPolygon } from './freehandPolygon';
import { FreePolygon } from './freePolygon';
import { LineString } from './lineString';
import { clipFeatureWithShp, ErasePolygon, HolePolygon, type OutlineTool } from './outlineTools';

export type ToolId = 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10;
export type EditMode = 'hole' | 'erase' | 'borderLine';

export const TOOL_LABELS: Record<ToolId, string> = {
  1: '规则多边形绘制',
  2: '自由多边形绘制',
  3: '轨迹绘制',
  4: '标注界址',
  5: '界址标识表',
  6: '宗地四至',
  7: '设置',
  8: '清除面',
  9: '编辑面',
  10: '地类筛选',
};

const DRAWING_TOOLS = { 1: 'freePolygon', 2: 'freehandPolygon', 3: 'lineString' } as const;
type DrawingKey = (typeof DRAWING_TOOLS)[keyof typeof DRAWING_TOOLS];
const isDrawingTool = (id: ToolId): id is 1 | 2 | 3 => id in DRAWING_TOOLS;

/** The dialog each dialog tool opens; closing it deselects the tool. */
export const TOOL_DIALOGS: Partial<Record<ToolId, DialogName>> = {
  5: 'boundaryMarkTable',
  6: 'zoneRange',
  7: 'settings',
  10: 'landCategory',
};

/** Top to bottom; 地类筛选 once before the last tool while a shapefile layer is loaded. */
export function toolList(singlePolygon: boolean, rows: LayerEntry[]): ToolId[] {
  const list: ToolId[] = singlePolygon ? [9, 8, 4, 5, 6, 7] : [1, 2, 3, 7];
  if (rows.some((row) => row.bounds)) list.splice(list.length - 1, 0, 10);
  return list;
}

const toolOf = (value: string | null): ToolId | null => (value === null ? null : (Number(value) as ToolId));

export class MapToolbarController {
  readonly tools: { freePolygon: FreePolygon; freehandPolygon: FreehandPolygon; lineString: LineString };
  editTool: OutlineTool | null = null;
  holeOrEraseMode: 'hole' | 'erase' = 'hole';
  layerOperations: LayerOperations | null = null;
  private lastDrawingTool: DrawingKey | null = null;
  private attached = false;
  private unsubscribeDialogs: (() => void) | null = null;

  constructor(
    private readonly onToolSelect: (id: ToolId) => void = () => {},
    private readonly onChange: () => void = () => {},
  ) {
    this.tools = { freePolygon: new FreePolygon(), freehandPolygon: new FreehandPolygon(), lineString: new LineString() };
    this.tools.lineString.onTrackingChange = () => this.onChange();
  }

  private get drawManager() {
    return DrawManager.getInstance();
  }

  private get boundaryManager() {
    return BoundaryManager.getInstance();
  }

  get currentTool(): ToolId | null {
    return toolOf(get(mapStore).currentTool);
  }

  private setCurrentTool(id: ToolId | null): void {
    mapStore.update((s) => ({ ...s, currentTool: id === null ? null : String(id) }));
  }

  /** Once, when the map is ready. */
  attach(map: unknown): void {
    if (this.attached || !map) return;
    this.attached = true;
    this.layerOperations = new LayerOperations(map as MapLike);
    console.log('boundaryManager', '开始标注');
    this.drawManager.addOn('onDrawingComplete', async () => {
      await this.boundaryManager.startMarkMode();
      this.onChange();
    });
    this.drawManager.addOn('onCleanDrawing', () => this.onChange());
    this.watchDialogs();
  }

  private watchDialogs(): void {
    const shown = new Map<DialogName, boolean>();
    this.unsubscribeDialogs = dialogStore.subscribe((dialogs) => {
      for (const [id, name] of Object.entries(TOOL_DIALOGS) as [string, DialogName][]) {
        const now = !!dialogs[name]?.show;
        if (shown.get(name) && !now && this.currentTool === Number(id)) this.setCurrentTool(null);
        shown.set(name, now);
      }
    });
  }

  hasSinglePolygon(): boolean {
    return this.drawManager.hasSinglePolygon();
  }

  get isTracking(): boolean {
    return this.tools.lineString.isTracking;
  }

  /** 结束轨迹. */
  finishTrack(): void {
    this.tools.lineString.finish();
    this.onChange();
  }

  choose(id: ToolId): void {
    if (this.currentTool === id) {
      if (id === 4) {
        this.drawManager.setContinuousEditing(false);
        this.boundaryManager.stopMarkMode();
        this.setCurrentTool(null);
      } else if (id === 10) {
        dialogStore.update((d) => ({ ...d, landCategory: { ...d.landCategory, show: false } }));
      }
      return;
    }
    this.endEditing();
    if (isDrawingTool(id) && this.lastDrawingTool) this.tools[this.lastDrawingTool].cleanup();
    this.run(id);
    this.onToolSelect(id);
    this.setCurrentTool(id);
    this.onChange();
  }

  private run(id: ToolId): void {
    if (isDrawingTool(id)) {
      const key = DRAWING_TOOLS[id];
      this.lastDrawingTool = key;
      this.tools[key].start();
      return;
    }
    switch (id) {
      case 4:
        if (!this.hasSinglePolygon()) return;
        this.boundaryManager.startEditMode();
        this.drawManager.setContinuousEditing(true);
        return;
      case 8:
        this.layerOperations?.clearDrawLayer();
        this.boundaryManager.stopMarkMode();
        void this.drawManager.stopDrawing();
        return;
      case 9:
        this.holeOrEraseMode = 'hole';
        this.startEditTool('hole');
        return;
      case 10:
        openDialog('landCategory', { layerName: getShpImportManager()?.getSelectedShpLayer() ?? null });
        return;
      default: {
        const dialog = TOOL_DIALOGS[id];
        if (dialog) openDialog(dialog);
      }
    }
  }

  private startEditTool(mode: 'hole' | 'erase'): void {
    this.editTool?.cleanup();
    this.editTool = mode === 'hole' ? new HolePolygon() : new ErasePolygon();
    this.editTool.start();
  }

  /** The bar's choice: a stroke mode, or the clip to the sub-compartments. */
  changeEditMode(mode: EditMode): void {
    if (mode !== 'borderLine') {
      this.holeOrEraseMode = mode;
      this.startEditTool(mode);
      return;
    }
    clipFeatureWithShp(this.drawManager.getCurrentFeature(), (clipped) => {
      // Stopped before the commit, like a stroke, so the points are generated on the new outline.
      this.boundaryManager.stopMarkMode();
      void this.drawManager.finishDrawing([clipped]);
      this.endEditing();
    });
  }

  /** 结束编辑, and the first step of every tool change. */
  endEditing(): void {
    this.editTool?.endEdit();
    this.editTool = null;
    this.drawManager.setContinuousEditing(false);
    this.boundaryManager.stopMarkMode();
  }

  destroy(): void {
    this.unsubscribeDialogs?.();
    for (const tool of Object.values(this.tools)) tool.cleanup();
    this.editTool?.cleanup();
    mapStore.update((s) => ({ ...s, map: null }));
    this.boundaryManager.cleanup();
    this.drawManager.dispost();
  }
}
