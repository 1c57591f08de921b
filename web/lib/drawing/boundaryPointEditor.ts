// Pointer editing of the boundary points on the parcel outline. This holds the calls
// the mark-mode controller and the toolbar make; the pointer work fills them in.
import type { Position } from 'geojson';
import type { BoundaryPoint, BoundaryPointProperties } from './boundaryPoints';

export class BoundaryPointEditor {
  private static instance: BoundaryPointEditor | null = null;
  isEditMode = false;
  boundaryPoints: BoundaryPoint[] = [];

  static getInstance(): BoundaryPointEditor {
    if (!BoundaryPointEditor.instance) BoundaryPointEditor.instance = new BoundaryPointEditor();
    return BoundaryPointEditor.instance;
  }

  setBoundaryPoints(list: BoundaryPoint[]): void {
    this.boundaryPoints = [...list];
  }

  startEditMode(): void {
    if (this.isEditMode) return void console.log('startEditMode: 已经在编辑模式');
    this.isEditMode = true;
  }

  stopEditMode(): void {
    if (!this.isEditMode) return void console.log('stopEditMode: 不在编辑模式');
    this.isEditMode = false;
  }

  updateBoundaryMark(_pointId: string, _changes: Partial<BoundaryPointProperties>): void {}

  async updateBoundarDrawLayer(_notify = false): Promise<void> {}

  getNearestPoint(_position: Position): BoundaryPoint | null {
    return null;
  }

  cleanup(): void {
    this.boundaryPoints = [];
    this.isEditMode = false;
    BoundaryPointEditor.instance = null;
  }
}
