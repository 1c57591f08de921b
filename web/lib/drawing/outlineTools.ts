// The tools of 编辑面: hole and erase strokes, drawn one after another until the edit
// ends, and the clip to the imported sub-compartments. The shape logic lives in
// outlineEdits; these wrap it with the capture, the commit and the user's message.
import type { Feature, FeatureCollection, Position } from 'geojson';
import { getShpImportManager } from '../survey/shpImportManager';
import { getBoundaryManager } from './boundaryManager';
import { toast } from '../webshell/toast';
import { refuseBrokenShape } from './captureTool';
import { FreehandPolygon } from './freehandPolygon';
import { clipFeatureWithShp as clipOutcome, type EditOutcome, eraseStroke, holeStroke } from './outlineEdits';

export const OUTLINE_MIN_DISTANCE_M = 2;

abstract class OutlineStrokeTool extends FreehandPolygon {
  override minDistance = OUTLINE_MIN_DISTANCE_M;
  protected abstract readonly failure: string;
  protected abstract edit(current: Feature | null, stroke: Position[]): EditOutcome;
  private ended = false;

  override start(): void {
    this.ended = false;
    this.manager.setContinuousEditing(true);
    super.start();
  }

  endEdit(): void {
    this.ended = true;
    // Cleaned up while continuous editing is still on, so tool 9 stays selected.
    this.cleanup();
    this.manager.setContinuousEditing(false);
    getBoundaryManager().stopMarkMode();
  }

  override async completeDrawing(): Promise<void> {
    try {
      const outcome = this.edit(this.manager.getCurrentFeature(), this.points);
      if (outcome.kind === 'commit') {
        getBoundaryManager().stopMarkMode();
        void this.manager.finishDrawing([outcome.feature]);
      } else if (outcome.kind === 'refused') {
        refuseBrokenShape();
      } else {
        console.log(outcome.reason);
      }
    } catch (err) {
      console.error(this.failure, err);
    }
    this.cleanup();
    // Ready for the next stroke until the edit ends.
    if (!this.ended) this.start();
  }
}

/** 挖洞/扩充: cut a hole, grow a hole, or extend the outline. */
export class HolePolygon extends OutlineStrokeTool {
  protected readonly failure = '完成绘制时出错:';
  protected edit(current: Feature | null, stroke: Position[]): EditOutcome {
    return holeStroke(current, stroke);
  }
}

/** 裁剪: cut area away from the outline. */
export class ErasePolygon extends OutlineStrokeTool {
  protected readonly failure = '擦除操作出错:';
  protected edit(current: Feature | null, stroke: Position[]): EditOutcome {
    return eraseStroke(current, stroke);
  }
}

export type OutlineTool = HolePolygon | ErasePolygon;

// The import manager hands out each layer's features as a list.
function loadedLayers(): Record<string, FeatureCollection> {
  const layers = getShpImportManager()?.queryShpsFeature() ?? {};
  return Object.fromEntries(
    Object.entries(layers).map(([name, value]) => [
      name,
      Array.isArray(value) ? ({ type: 'FeatureCollection', features: value as Feature[] } as FeatureCollection) : (value as FeatureCollection),
    ]),
  );
}

export const NO_SHP_TO_CLIP = '没有已导入的小班图层，无法贴合';
export const CLIP_FAILED = '贴合小班边界失败，宗地未更改';

// The clip's log reason in the words shown to the user: why the parcel stayed as it was.
function clipUnchangedMessage(reason: string): string {
  if (reason.includes('没有SHP数据')) return NO_SHP_TO_CLIP;
  const words = reason.replace(/^[^\p{Script=Han}]+/u, '').replace(/[:：]$/, '');
  return words.endsWith('无法裁剪') ? words : words + '，宗地未更改';
}

/** 一键贴合小班边界: the polygon trimmed to the merged nearby sub-compartments. */
export class ShpClipTool {
  readonly maxSearchDistance = 100;

  clipFeatureWithShp(feature: Feature | null, callback: (clipped: Feature) => void): void {
    console.log('开始裁剪当前要素与SHP的重叠部分...');
    try {
      const outcome = clipOutcome(feature, loadedLayers());
      if (outcome.kind === 'commit') {
        console.log('✅ 裁剪完成，更新要素');
        callback(outcome.feature);
      } else if (outcome.kind === 'refused') {
        refuseBrokenShape();
      } else {
        console.log(outcome.reason);
        toast.show(clipUnchangedMessage(outcome.reason), 'warning');
      }
    } catch (err) {
      console.error('❌ 所有交集计算方法都失败:', err);
      toast.error(CLIP_FAILED);
    }
  }
}

export function clipFeatureWithShp(feature: Feature | null, callback: (clipped: Feature) => void): void {
  new ShpClipTool().clipFeatureWithShp(feature, callback);
}
