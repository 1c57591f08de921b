import { allDaos } from './daos';
import { onRecordRevived } from './revivals';

type Restorer = { restoreByProjectId?: (projectId: string) => Promise<number> };

class ProjectService {
  private restoring = new Set<Promise<unknown>>();

  // Settles once every restore started so far has settled.
  async settled(): Promise<void> {
    await Promise.allSettled([...this.restoring]);
  }

  init(): void {
    for (const dao of allDaos) dao.initDatabase();
  }

  cleanup(): void {
    for (const dao of allDaos) dao.reset();
  }

  async deleteProject(projectId: string): Promise<{ success: true; message: string }> {
    try {
      await Promise.all(allDaos.map((dao) => dao.deleteByProjectId(projectId)));
      return { success: true, message: '项目及相关数据已成功删除' };
    } catch (err) {
      console.error('删除项目[' + projectId + ']时发生错误:', err);
      const message = err instanceof Error ? err.message : String(err);
      throw new Error('删除项目失败: ' + message, { cause: err });
    }
  }

  // One machine deleted the project while another edited it offline: the edit wins, and
  // the project comes back with every record it had, not only the ones edited.
  restoreProject(projectId: string): Promise<number> {
    const work = this.restoreRecords(projectId);
    this.restoring.add(work);
    const forget = () => this.restoring.delete(work);
    work.then(forget, forget);
    return work;
  }

  private async restoreRecords(projectId: string): Promise<number> {
    const counts = await Promise.all(
      allDaos.map((dao) => {
        const restore = (dao as unknown as Restorer).restoreByProjectId;
        return typeof restore === 'function' ? restore(projectId) : 0;
      }),
    );
    const restored = counts.reduce((a, b) => a + b, 0);
    if (restored > 0) console.log('项目 ' + projectId + ' 已恢复 ' + restored + ' 条记录');
    return restored;
  }
}

export const projectService = new ProjectService();

onRecordRevived((database, doc) => {
  const projectId = database === 'project' ? doc._id : doc.projectId;
  if (typeof projectId !== 'string' || !projectId.startsWith('project_')) return;
  projectService.restoreProject(projectId).catch((err) => console.error('恢复项目[' + projectId + ']时发生错误:', err));
});
