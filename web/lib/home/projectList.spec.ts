// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useMemoryPouch } from '$lib/data/testing/memoryPouch';
import { cleanupAllDatabases, setDatabaseOwner } from '$lib/data/localDatabase';
import { authManager } from '$lib/data/session/authManager';
import { projectService } from '$lib/data/projectService';
import { projectDao } from '$lib/data/daos';
import type { ProjectWithMembers } from '$lib/data/entities/project';
import { ProjectListModel, type ProjectPageSource } from './projectList';

vi.setConfig({ testTimeout: 30_000 });
vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

const noWait = () => Promise.resolve();

describe('project list on the real project database', () => {
  let owner = 5000;
  beforeEach(async () => {
    useMemoryPouch();
    for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
    await authManager.setUserInfo({ uid: 3, nickname: 'u3', face: '', phone: '', companyId: 7, accessId: 1, access: { name: '组长', power: {} } });
    setDatabaseOwner(++owner);
    projectService.cleanup();
  });
  afterEach(async () => {
    projectService.cleanup();
    await cleanupAllDatabases();
  });

  const create = async (names: string[], fields: (i: number) => Record<string, unknown> = () => ({})) => {
    for (const [i, name] of names.entries()) {
      await projectDao.createFromObject({ name, uids: [3], ...fields(i) });
      // Ids follow the clock: keep them apart so the order is the creation order.
      await new Promise((r) => setTimeout(r, 2));
    }
  };
  const model = () => new ProjectListModel(projectDao as unknown as ProjectPageSource, () => 3, undefined, noWait);
  const names = (m: ProjectListModel) => m.projects.map((p) => p.name);

  it('shows ten of twelve projects, oldest first, then all twelve once each', async () => {
    const all = Array.from({ length: 12 }, (_, i) => 'p' + String(i).padStart(2, '0'));
    await create(all);
    const list = model();
    await list.reload();
    expect(names(list)).toEqual(all.slice(0, 10));
    expect(list.hasMore).toBe(true);
    await list.loadMore();
    expect(names(list)).toEqual(all);
    expect(list.hasMore).toBe(false);
    await list.loadMore();
    expect(names(list)).toEqual(all);
  });

  it('filters by status tab and by the search text taken literally, in any letter case', async () => {
    await create(['东林场', 'Forest A', 'forest (b)', '草原', 'a.b'], (i) => ({ status: [20, 0, 20, 10, 20][i] }));
    const list = model();
    await list.setStatus(20);
    expect(names(list)).toEqual(['东林场', 'forest (b)', 'a.b']);
    await list.setStatus(null);
    await list.setSearch('林');
    expect(names(list)).toEqual(['东林场']);
    await list.setSearch('FOREST');
    expect(names(list)).toEqual(['Forest A', 'forest (b)']);
    await list.setSearch('(');
    expect(names(list)).toEqual(['forest (b)']);
    await list.setSearch('.');
    expect(names(list)).toEqual(['a.b']);
    expect(console.error).not.toHaveBeenCalledWith('加载项目失败:', expect.anything());
  });

  it('removes a deleted card and reads the list again', async () => {
    await create(['a', 'b', 'c']);
    const list = model();
    await list.reload();
    const [, b] = list.projects;
    await projectService.deleteProject(b._id);
    await list.remove(b._id);
    expect(names(list)).toEqual(['a', 'c']);
  });
});

// A page source whose reads the test lets finish one by one.
function gatedSource() {
  const calls: Array<{ selector: Record<string, unknown>; page: number; finish: (names: string[]) => void; fail: (e: Error) => void }> = [];
  const source: ProjectPageSource = {
    findByPage: (page, _size, selector) =>
      new Promise((resolve, reject) => {
        calls.push({
          selector,
          page,
          finish: (names) => resolve(names.map((name, i) => ({ _id: name + i, name }) as unknown as ProjectWithMembers)),
          fail: reject,
        });
      }),
  };
  return { calls, source };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('filter changes during a read', () => {
  beforeEach(() => {
    for (const level of ['log', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  });

  it('shows the newest filter, never the stale one, and reads it once after the running read', async () => {
    const { calls, source } = gatedSource();
    const seen: string[][] = [];
    const list = new ProjectListModel(source, () => 3, (s) => seen.push(s.projects.map((p) => p.name)), noWait);
    const first = list.reload();
    await settle();
    void list.setStatus(20);
    const last = list.setSearch('林');
    await settle();
    expect(calls).toHaveLength(1);
    calls[0].finish(['stale']);
    await settle();
    expect(calls).toHaveLength(2);
    expect(calls[1].selector).toMatchObject({ status: 20 });
    expect((calls[1].selector.name as { $regex: RegExp }).$regex.source).toBe('林');
    expect(list.loading).toBe(true);
    calls[1].finish(['东林场']);
    await Promise.all([first, last]);
    expect(list.projects.map((p) => p.name)).toEqual(['东林场']);
    expect(seen.some((names) => names.includes('stale'))).toBe(false);
    expect(list.loading).toBe(false);
  });

  it('throws away a page of more that a reset overtook, and skips more while reading', async () => {
    const { calls, source } = gatedSource();
    const list = new ProjectListModel(source, () => 3, undefined, noWait);
    const first = list.reload();
    await settle();
    calls[0].finish(Array.from({ length: 10 }, () => 'old'));
    await first;
    const more = list.loadMore();
    void list.loadMore();
    await settle();
    expect(calls).toHaveLength(2);
    expect(calls[1].page).toBe(2);
    void list.setStatus(40);
    calls[1].finish(['page2']);
    await settle();
    expect(calls[2].page).toBe(1);
    calls[2].finish(['done']);
    await more;
    expect(list.projects.map((p) => p.name)).toEqual(['done']);
    expect(list.hasMore).toBe(false);
  });

  it('keeps the list when a read fails, and logs it', async () => {
    const { calls, source } = gatedSource();
    const list = new ProjectListModel(source, () => 3, undefined, noWait);
    const first = list.reload();
    await settle();
    calls[0].finish(['kept']);
    await first;
    const again = list.reload();
    await settle();
    calls[1].fail(new Error('db'));
    await again;
    expect(list.projects.map((p) => p.name)).toEqual(['kept']);
    expect(console.error).toHaveBeenCalledWith('加载项目失败:', expect.any(Error));
    expect(list.loading).toBe(false);
  });
});
