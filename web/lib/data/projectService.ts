import { allDaos } from './daos';

class ProjectService {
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
}

export const projectService = new ProjectService();
