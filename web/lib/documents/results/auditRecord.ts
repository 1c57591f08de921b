// The project's audit record (one per project) in its local database.
import type { AchievementAuditRecord, AuditItem } from './resultTabs';

export interface AuditDao {
  getAchievementDataByProjectId(projectId: string): Promise<unknown[]>;
  createAchievementData(fields: Record<string, unknown>): Promise<unknown>;
  updateAchievementData(record: Record<string, unknown>): Promise<unknown>;
}

/** The stored record when it has items, else a new one made out to the user. */
export async function openAuditRecord(dao: AuditDao, projectId: string, nickname: string): Promise<AchievementAuditRecord> {
  const fresh: AchievementAuditRecord = { projectId, auditor: nickname, auditList: [] };
  const [stored] = (await dao.getAchievementDataByProjectId(projectId)) as AchievementAuditRecord[];
  if (stored && Array.isArray(stored.auditList) && stored.auditList.length > 0) return { ...stored };
  return fresh;
}

/** Writes the list; resolves with the record as it now stands (with its key). */
export async function saveAuditRecord(dao: AuditDao, record: AchievementAuditRecord, auditList: AuditItem[]): Promise<AchievementAuditRecord> {
  let next: AchievementAuditRecord = { ...record, auditList };
  if (!next._id) {
    const [stored] = (await dao.getAchievementDataByProjectId(record.projectId)) as AchievementAuditRecord[];
    if (stored?._id) next = { ...stored, auditList };
  }
  if (next._id) await dao.updateAchievementData(next);
  else await dao.createAchievementData({ projectId: next.projectId, auditor: next.auditor, auditList });
  // Read back, so the next write carries the record's current revision.
  const [written] = (await dao.getAchievementDataByProjectId(record.projectId)) as AchievementAuditRecord[];
  if (!written) throw new Error('保存审核信息失败');
  return { ...written, auditList: Array.isArray(written.auditList) ? written.auditList : auditList };
}
