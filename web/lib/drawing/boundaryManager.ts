// Mark mode: when a committed polygon has no boundary points, generate them and hand
// them to the editor; start and stop the editor's pointer editing for the toolbar.
import { BoundaryPointEditor } from './boundaryPointEditor';
import { BoundaryPointGenerator } from './boundaryPoints';
import { DrawManager } from './drawManager';

export class BoundaryManager {
  private static instance: BoundaryManager | null = null;
  readonly generator = BoundaryPointGenerator.getInstance();
  isActive = false;

  static getInstance(): BoundaryManager {
    BoundaryManager.instance ??= new BoundaryManager();
    return BoundaryManager.instance;
  }

  get editor(): BoundaryPointEditor {
    return BoundaryPointEditor.getInstance();
  }

  private get manager(): DrawManager {
    return DrawManager.getInstance();
  }

  private adoptCommittedPoints(): void {
    if (this.editor.boundaryPoints.length === 0) this.editor.setBoundaryPoints(this.manager.getBoundaryFeature() ?? []);
  }

  /** Run after every notifying commit. */
  async startMarkMode(): Promise<void> {
    const manager = this.manager;
    if (!manager.map || this.isActive || manager.isBoundaryFeature()) {
      this.adoptCommittedPoints();
      return;
    }
    this.isActive = true;
    const points = this.generator.generateBoundaryPoints(manager.getCurrentFeature());
    this.editor.setBoundaryPoints(points);
    // The points go into the drawing at once, silently; they are stored with the next
    // notifying commit.
    await manager.updateBoundaryMark(points);
  }

  startEditMode(): void {
    if (!this.manager.map) return;
    this.adoptCommittedPoints();
    this.isActive = true;
    this.editor.startEditMode();
  }

  stopMarkMode(): void {
    if (!this.manager.map || !this.isActive) return;
    this.isActive = false;
    if (this.editor.isEditMode) this.editor.stopEditMode();
  }

  cleanup(): void {
    this.editor.cleanup();
    this.isActive = false;
    BoundaryManager.instance = null;
  }
}

export const getBoundaryManager = (): BoundaryManager => BoundaryManager.getInstance();
