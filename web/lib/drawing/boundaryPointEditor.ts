// Pointer editing of the boundary points on the parcel outline (tool 标注界址): drag a
// point along the outline, press near the outline to insert one, click a point for its
// marker dialog. One Pointer Events path serves mouse and touch alike, so a touch
// laptop's mouse keeps working; the touch-only rules follow `pointerType`.
import { lineString, nearestPointOnLine } from '@turf/turf';
import type { Feature, LineString, Position } from 'geojson';
import type { Unsubscriber } from 'svelte/store';
import { dialogStore, openDialog, type DialogState } from '../map/stores';
import { toast } from '../webshell/toast';
import { deletePoint as withoutPoint, finishDrag, insertPoint, KEEP_THREE_POINTS } from './boundaryEditing';
import { type BoundaryPoint, type BoundaryPointProperties, metresBetween } from './boundaryPoints';
import { getInstance as drawManager } from './drawManager';

export const PICK_RADIUS_PX = 15;
/** A click this soon after an insertion, or a touch lift this soon after a move, is not a tap on a point. */
export const TAP_WINDOW_MS = 300;
// The pointer may wander this far between press and release and still click (as the map's own click does).
const CLICK_TOLERANCE_PX = 3;

export interface EditorMap {
  getCanvas(): HTMLElement;
  project(lngLat: [number, number]): { x: number; y: number };
  unproject(point: [number, number]): { lng: number; lat: number };
}

/** What the editor needs of the drawing manager. */
export interface PointEditHost {
  readonly map: unknown;
  getCurrentFeature(): Feature | null;
  getBoundaryFeature(): BoundaryPoint[] | null;
  updateBoundaryMark(points: BoundaryPoint[], notify?: boolean): unknown;
  lockMap(): void;
  unlockMap(): void;
}

/** The marker dialog's result. */
export type BoundaryMarkEdit =
  | { pointId: string; markNumber: string; markType: string; otherDescription: string; isDelete: false }
  | { pointId: string; isDelete: true };

/** What the marker dialog opens with. */
export interface BoundaryMarkData {
  pointId: string;
  markNumber: string;
  markType: string;
  otherDescription: string;
}

const sameFeatures = (a: BoundaryPoint[], b: BoundaryPoint[]) => JSON.stringify(a) === JSON.stringify(b);
const lngLat = (p: Position): [number, number] => [p[0], p[1]];

export class BoundaryPointEditor {
  private static instance: BoundaryPointEditor | null = null;
  isEditMode = false;
  isDragging = false;
  draggedPoint: BoundaryPoint | null = null;
  boundaryPoints: BoundaryPoint[] = [];
  polygonLine: Feature<LineString> | null = null;
  lastAddPointTime = 0;
  /** Also the time of the last touch move. */
  lastDeletePointTime = 0;
  canvas: HTMLElement | null = null;
  private pressAt: { x: number; y: number } | null = null;
  private pressPointer: number | null = null;
  // The press inserted a point: its release is no click on that point, however slow.
  private pressInserted = false;
  private unwatch: Unsubscriber | null = null;

  static getInstance(): BoundaryPointEditor {
    if (!BoundaryPointEditor.instance) BoundaryPointEditor.instance = new BoundaryPointEditor();
    return BoundaryPointEditor.instance;
  }

  constructor(private readonly host: () => PointEditHost = drawManager) {
    this.unwatch = dialogStore.subscribe((state) => this.handleDialogChange(state));
  }

  private get map(): EditorMap | null {
    return (this.host().map as EditorMap | null) ?? null;
  }

  setBoundaryPoints(list: BoundaryPoint[]): void {
    this.boundaryPoints = [...list];
    void this.updateBoundarDrawLayer(false);
  }

  startEditMode(): void {
    if (this.isEditMode) return void console.log('startEditMode: 已经在编辑模式');
    const map = this.map;
    this.isEditMode = true;
    this.adoptCommittedPoints();
    this.polygonLine = this.outline();
    if (!map) return;
    this.canvas = map.getCanvas();
    this.canvas.addEventListener('pointerdown', this.onPointerDown);
    this.canvas.addEventListener('pointermove', this.onPointerMove);
    this.canvas.addEventListener('pointerup', this.onPointerUp);
    this.canvas.addEventListener('pointercancel', this.onPointerUp);
  }

  stopEditMode(): void {
    if (!this.isEditMode) return void console.log('stopEditMode: 不在编辑模式');
    this.isEditMode = false;
    this.endDragState();
    this.pressAt = null;
    this.pressPointer = null;
    this.host().unlockMap();
    this.stopListening();
  }

  updateBoundaryMark(pointId: string, changes: Partial<BoundaryPointProperties>): void {
    const index = this.boundaryPoints.findIndex((p) => p.properties.id === pointId);
    if (index < 0) return;
    const point = this.boundaryPoints[index];
    const changed = Object.entries(changes).some(([key, value]) => value !== undefined && point.properties[key] !== value);
    if (!changed) return;
    const defined = Object.fromEntries(Object.entries(changes).filter(([, value]) => value !== undefined));
    this.boundaryPoints = this.boundaryPoints.map((p, i) => (i === index ? { ...p, properties: { ...p.properties, ...defined } } : p));
    void this.updateBoundarDrawLayer(true);
  }

  async updateBoundarDrawLayer(notify = false): Promise<void> {
    await this.host().updateBoundaryMark(this.boundaryPoints, notify);
  }

  getNearestPoint(position: Position): BoundaryPoint | null {
    const map = this.map;
    if (!map || this.boundaryPoints.length === 0) return null;
    let nearest = this.boundaryPoints[0];
    let nearestMetres = Infinity;
    for (const p of this.boundaryPoints) {
      const d = metresBetween(position, p.geometry.coordinates);
      if (d < nearestMetres) {
        nearest = p;
        nearestMetres = d;
      }
    }
    return this.screenDistance(position, nearest.geometry.coordinates) <= PICK_RADIUS_PX ? nearest : null;
  }

  addNewPoint(position: Position): void {
    this.lastAddPointTime = Date.now();
    this.boundaryPoints = insertPoint(this.boundaryPoints, position);
    void this.updateBoundarDrawLayer(true);
  }

  deletePoint(point: BoundaryPoint | string): void {
    const id = typeof point === 'string' ? point : point.properties.id;
    const remaining = withoutPoint(this.boundaryPoints, id);
    if (!remaining) {
      toast.show(KEEP_THREE_POINTS, 'warning');
      return;
    }
    this.lastDeletePointTime = Date.now();
    this.boundaryPoints = remaining;
    this.setCursor('');
    this.host().unlockMap();
    void this.updateBoundarDrawLayer(true);
  }

  /** Applies the marker dialog's result once it has closed. */
  handleDialogChange(state: DialogState): void {
    const entry = state.boundaryMark;
    if (entry.show || !entry.data) return;
    const edit = entry.data as Partial<BoundaryMarkEdit & BoundaryMarkData>;
    this.adoptCommittedPoints();
    if (edit.isDelete && edit.pointId) {
      this.deletePoint(edit.pointId);
    } else if (edit.pointId && (edit.markNumber || edit.markType)) {
      const { markNumber, markType, otherDescription } = edit as BoundaryMarkData;
      this.updateBoundaryMark(edit.pointId, { markNumber, markType, otherDescription });
    }
    dialogStore.update((d) => ({ ...d, boundaryMark: { show: false, data: null } }));
  }

  cleanup(): void {
    if (this.isEditMode) this.stopEditMode();
    this.boundaryPoints = [];
    this.polygonLine = null;
    this.unwatch?.();
    this.unwatch = null;
    this.host().unlockMap();
    if (BoundaryPointEditor.instance === this) BoundaryPointEditor.instance = null;
  }

  // ---- pointer ----

  private onPointerDown = (event: PointerEvent): void => {
    if (!this.isEditMode || event.button > 0) return;
    // A second finger waits; the same pointer pressing again lost its release (outside the window).
    if (this.pressPointer !== null && this.pressPointer !== event.pointerId) return;
    if (this.isDragging && this.draggedPoint) this.endDrag(this.draggedPoint.properties.id);
    const here = this.pointerPosition(event);
    if (!here) return;
    this.pressAt = { x: event.clientX, y: event.clientY };
    this.pressPointer = event.pointerId;
    this.pressInserted = false;
    this.adoptCommittedPoints();
    this.polygonLine = this.outline() ?? this.polygonLine;
    const point = this.getNearestPoint(here);
    if (point) {
      const originalLocation = [...point.geometry.coordinates];
      this.boundaryPoints = this.boundaryPoints.map((p) => (p === point ? { ...p, properties: { ...p.properties, originalLocation } } : p));
      this.draggedPoint = this.boundaryPoints.find((p) => p.properties.id === point.properties.id) ?? null;
      this.isDragging = true;
      this.host().lockMap();
      this.setCursor('grab');
      this.capture(event);
      event.preventDefault();
      return;
    }
    const onOutline = this.nearestOnOutline(here);
    if (onOutline && this.screenDistance(here, onOutline) <= PICK_RADIUS_PX) {
      this.addNewPoint(onOutline);
      this.pressInserted = true;
      event.preventDefault();
    }
  };

  private onPointerMove = (event: PointerEvent): void => {
    if (!this.isEditMode || !this.isDragging || !this.draggedPoint || event.pointerId !== this.pressPointer) return;
    if (event.pointerType === 'touch') this.lastDeletePointTime = Date.now();
    const here = this.pointerPosition(event);
    const onOutline = here && this.nearestOnOutline(here);
    if (!onOutline) return;
    const id = this.draggedPoint.properties.id;
    this.boundaryPoints = this.boundaryPoints.map((p) => (p.properties.id === id ? { ...p, geometry: { type: 'Point', coordinates: onOutline } } : p));
    this.draggedPoint = this.boundaryPoints.find((p) => p.properties.id === id) ?? null;
    void this.updateBoundarDrawLayer(false);
  };

  private onPointerUp = (event: PointerEvent): void => {
    if (event.pointerId !== this.pressPointer) return;
    const press = this.pressAt;
    this.pressAt = null;
    this.pressPointer = null;
    if (!this.isEditMode) return;
    const touch = event.pointerType === 'touch';
    const dragged = this.draggedPoint;
    if (this.isDragging && dragged) {
      if (touch && event.type === 'pointerup' && Date.now() - this.lastDeletePointTime > TAP_WINDOW_MS) this.openMarkDialog(dragged);
      this.endDrag(dragged.properties.id);
    }
    const still = press && Math.hypot(event.clientX - press.x, event.clientY - press.y) <= CLICK_TOLERANCE_PX;
    if (!touch && event.type === 'pointerup' && still && !this.pressInserted) this.click(event);
  };

  private click(event: PointerEvent): void {
    if (Date.now() - this.lastAddPointTime < TAP_WINDOW_MS) return;
    const here = this.pointerPosition(event);
    const point = here && this.getNearestPoint(here);
    if (point) this.openMarkDialog(point);
  }

  private endDrag(id: string): void {
    const end = finishDrag(this.boundaryPoints, id, this.outerRing());
    this.endDragState();
    this.host().unlockMap();
    if (end.kind === 'restore') {
      this.boundaryPoints = end.points;
      void this.updateBoundarDrawLayer(false);
    } else if (end.kind === 'reorder') {
      this.boundaryPoints = end.points;
      void this.updateBoundarDrawLayer(true);
    }
  }

  private endDragState(): void {
    this.isDragging = false;
    this.draggedPoint = null;
    this.setCursor('');
  }

  private openMarkDialog(point: BoundaryPoint): void {
    const { id, markNumber, markType, otherDescription } = point.properties;
    const data: BoundaryMarkData = { pointId: id, markNumber, markType: String(markType), otherDescription: otherDescription ?? '' };
    openDialog('boundaryMark', { data });
  }

  // ---- helpers ----

  /**
   * Another part (the boundary-marker table) may have committed its own copies of the
   * points; editing goes on from those, not from a stale list.
   */
  private adoptCommittedPoints(): void {
    const committed = this.host().getBoundaryFeature();
    if (committed && committed.length > 0 && !sameFeatures(committed, this.boundaryPoints)) this.boundaryPoints = [...committed];
  }

  private outerRing(): Position[] | null {
    const feature = this.host().getCurrentFeature();
    return feature?.geometry?.type === 'Polygon' ? (feature.geometry.coordinates[0] ?? null) : null;
  }

  private outline(): Feature<LineString> | null {
    const ring = this.outerRing();
    return ring && ring.length >= 2 ? lineString(ring) : null;
  }

  private nearestOnOutline(position: Position): Position | null {
    if (!this.polygonLine) return null;
    return nearestPointOnLine(this.polygonLine, position, { units: 'meters' }).geometry.coordinates;
  }

  private screenDistance(a: Position, b: Position): number {
    const map = this.map;
    if (!map) return Infinity;
    const pa = map.project(lngLat(a));
    const pb = map.project(lngLat(b));
    return Math.hypot(pa.x - pb.x, pa.y - pb.y);
  }

  private pointerPosition(event: PointerEvent): Position | null {
    const map = this.map;
    if (!map || !this.canvas) return null;
    const rect = this.canvas.getBoundingClientRect();
    const at = map.unproject([event.clientX - rect.left, event.clientY - rect.top]);
    return [at.lng, at.lat];
  }

  private capture(event: PointerEvent): void {
    try {
      this.canvas?.setPointerCapture?.(event.pointerId);
    } catch {
      // A synthetic or already-released pointer cannot be captured; moves still arrive on the canvas.
    }
  }

  private setCursor(cursor: string): void {
    if (this.canvas) this.canvas.style.cursor = cursor;
  }

  private stopListening(): void {
    if (!this.canvas) return;
    this.canvas.removeEventListener('pointerdown', this.onPointerDown);
    this.canvas.removeEventListener('pointermove', this.onPointerMove);
    this.canvas.removeEventListener('pointerup', this.onPointerUp);
    this.canvas.removeEventListener('pointercancel', this.onPointerUp);
    this.canvas = null;
  }
}

export const getInstance = (): BoundaryPointEditor => BoundaryPointEditor.getInstance();

