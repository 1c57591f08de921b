// The project list's paging and filtering, apart from its markup.
import type { ProjectWithMembers } from '$lib/data/entities/project';
import { projectSelector } from './projectSearch';

export const PAGE_SIZE = 10;
// Lets the form's writes land before the list is read again.
export const READ_DELAY_MS = 100;

export interface ProjectPageSource {
  findByPage(page: number, size: number, selector: Record<string, unknown>, uid: number): Promise<ProjectWithMembers[]>;
}

export interface ProjectListState {
  projects: ProjectWithMembers[];
  loading: boolean;
  // The running read is a further page (not a reset).
  loadingMore: boolean;
  hasMore: boolean;
  status: number | null;
  search: string;
}

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// One read runs at a time. A reset asked for while a read runs is never dropped: the
// running read's answer is thrown away when its filter is no longer current, and the
// newest filter is read as soon as it ends (bursts of changes collapse into one re-read).
export class ProjectListModel {
  projects: ProjectWithMembers[] = [];
  loading = false;
  loadingMore = false;
  hasMore = true;
  status: number | null = null;
  search = '';

  private nextPage = 1;
  private generation = 0;
  private resetWanted = false;
  private running: Promise<void> | null = null;

  constructor(
    private source: ProjectPageSource,
    private uid: () => number,
    private onChange: (state: ProjectListState) => void = () => {},
    private wait: (ms: number) => Promise<void> = delay,
  ) {}

  state(): ProjectListState {
    return { projects: this.projects, loading: this.loading, loadingMore: this.loadingMore, hasMore: this.hasMore, status: this.status, search: this.search };
  }

  setStatus(status: number | null): Promise<void> {
    this.status = status;
    return this.reload();
  }

  setSearch(search: string): Promise<void> {
    this.search = search;
    return this.reload();
  }

  // Settles once the list shows the filter that was current when it was called (or a newer one).
  reload(): Promise<void> {
    this.generation++;
    this.resetWanted = true;
    return this.running ?? this.start();
  }

  loadMore(): Promise<void> {
    if (this.running || !this.hasMore) return this.running ?? Promise.resolve();
    return this.start();
  }

  // The card goes at once; the list is read again, since the pages behind it have moved up by one.
  remove(id: string): Promise<void> {
    this.projects = this.projects.filter((p) => p._id !== id);
    this.emit();
    return this.reload();
  }

  private emit(): void {
    this.onChange(this.state());
  }

  private start(): Promise<void> {
    this.loading = true;
    this.loadingMore = !this.resetWanted;
    this.emit();
    this.running = this.run().finally(() => {
      this.running = null;
      this.loading = false;
      this.loadingMore = false;
      this.emit();
    });
    return this.running;
  }

  private async run(): Promise<void> {
    do {
      const reset = this.resetWanted;
      this.resetWanted = false;
      const generation = this.generation;
      const page = reset ? 1 : this.nextPage;
      this.loadingMore = !reset;
      try {
        const selector = projectSelector(this.status, this.search);
        await this.wait(READ_DELAY_MS);
        const found = await this.source.findByPage(page, PAGE_SIZE, selector, this.uid());
        if (generation !== this.generation) continue;
        if (reset) {
          this.projects = found;
          this.nextPage = 2;
        } else {
          // A project that replication slipped in ahead of this page must not show twice.
          const shown = new Set(this.projects.map((p) => p._id));
          this.projects = [...this.projects, ...found.filter((p) => !shown.has(p._id))];
          this.nextPage++;
        }
        this.hasMore = found.length === PAGE_SIZE;
        this.emit();
      } catch (err) {
        console.error('加载项目失败:', err);
      }
    } while (this.resetWanted);
  }
}
