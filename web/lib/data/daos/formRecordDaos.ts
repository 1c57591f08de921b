// One DAO behaviour for the eight per-project form records; each kind names its
// operations its own way.
import * as E from '../entities/formRecords';
import type { StoredDoc } from '../pouch';
import { changedFields } from '../merge';
import { ChangeListeners, PROJECT_LISTENER_LOG } from './changeListeners';
import { DaoBase } from './daoBase';

type Fields = Record<string, unknown>;

interface FormDaoConfig<T> {
  dbName: string;
  prefix: string;
  entity: E.FormEntity<T>;
  recordName?: string; // absent: the kind has no delete of its own
  updateError?: string;
  deleteProjectError: string;
}

export class FormRecordDAO<T extends StoredDoc> extends DaoBase {
  constructor(protected config: FormDaoConfig<T>) {
    super(config.dbName);
  }

  // What the creation filled in counts as edited at its creation, like a later save.
  protected createRecord(fields: Fields) {
    const record = { ...new this.config.entity(fields) } as Fields;
    const filled = changedFields(E.emptyRecordFor(record._id as string), record);
    if (filled.length > 0) record.editedAt = Object.fromEntries(filled.map((f) => [f, record.createdAt as number]));
    return this.database.insert(record);
  }

  // The id is fixed per project, so the read is one look-up by id.
  protected async readRecords(projectId: string): Promise<T[]> {
    const doc = await this.getIfAny(this.config.prefix + '_' + projectId);
    return doc && doc.projectId === projectId ? [doc as T] : [];
  }

  protected updateRecord(record: Fields) {
    return this.saveEdit(record, this.config.updateError ?? '更新项目时发生错误:');
  }

  async delete(id: string) {
    return this.removeById(id, this.config.recordName ?? '记录');
  }

  async deleteByProjectId(projectId: string) {
    try {
      const records = await this.readRecords(projectId);
      for (const record of records) {
        if (this.config.recordName) await this.delete(record._id);
        else await this.database.removeStrict(record);
      }
      return records.length;
    } catch (err) {
      console.error(this.config.deleteProjectError, err);
      throw err;
    }
  }

  async restoreByProjectId(projectId: string): Promise<number> {
    const restored = await this.database.restoreDeleted(this.config.prefix + '_' + projectId, (c) => c.projectId === projectId);
    return restored ? 1 : 0;
  }
}

export class ObligeeDAO extends FormRecordDAO<E.ObligeeRecord> {
  constructor(dbName = 'obligee') {
    super({ dbName, prefix: 'obligee', entity: E.Obligee, recordName: '权利人信息', deleteProjectError: '删除项目权利人信息时发生错误:' });
  }
  createObligeeData = (f: Fields) => this.createRecord(f);
  getObligeeByProjectId = (id: string) => this.readRecords(id);
  updateObligee = (r: Fields) => this.updateRecord(r);
}

export class ProjectInfoDAO extends FormRecordDAO<E.ProjectInfoRecord> {
  constructor(dbName = 'projectinfo') {
    super({ dbName, prefix: 'projectinfo', entity: E.ProjectInfo, recordName: '项目信息', deleteProjectError: '删除项目信息时发生错误:' });
  }
  createProjectData = (f: Fields) => this.createRecord(f);
  findByProjectId = (id: string) => this.readRecords(id);
  update = (r: Fields) => this.updateRecord(r);
}

export class ObligorDAO extends FormRecordDAO<E.ObligorRecord> {
  private listeners: ChangeListeners;
  constructor(dbName = 'obligor') {
    super({ dbName, prefix: 'obligor', entity: E.Obligor, recordName: '义务人信息', deleteProjectError: '删除项目义务人信息时发生错误:' });
    this.listeners = new ChangeListeners(this.database, PROJECT_LISTENER_LOG);
  }
  createObligorData = (f: Fields) => this.createRecord(f);
  getObligorDataByProjectId = (id: string) => this.readRecords(id);
  updateObligorData = (r: Fields) => this.updateRecord(r);
  addChangeListener = (fn: () => void) => this.listeners.add(fn);
  removeChangeListener = (fn: () => void) => this.listeners.remove(fn);
  override cleanup(): void {
    this.listeners.dispose();
    super.cleanup();
  }
}

export class ReasonAndProofDAO extends FormRecordDAO<E.ReasonAndProofRecord> {
  constructor(dbName = 'registration') {
    super({ dbName, prefix: 'registration', entity: E.ReasonAndProof, recordName: '登记原因及证明信息', deleteProjectError: '删除项目登记原因及证明信息时发生错误:' });
  }
  createReasonAndProofData = (f: Fields) => this.createRecord(f);
  getReasonAndProofByProjectId = (id: string) => this.readRecords(id);
  updateReasonAndProofData = (r: Fields) => this.updateRecord(r);
}

export class ForestInvestigateDAO extends FormRecordDAO<E.ForestInvestigateRecord> {
  constructor(dbName = 'forest') {
    super({ dbName, prefix: 'forest', entity: E.ForestInvestigate, recordName: '林地调查信息', deleteProjectError: '删除项目林地调查信息时发生错误:' });
  }
  createForestInvestigateData = (f: Fields) => this.createRecord(f);
  getForestInvestigateDataByProjectId = (id: string) => this.readRecords(id);
  updateForestInvestigateData = (r: Fields) => this.updateRecord(r);
}

export class GrassInvestigateDAO extends FormRecordDAO<E.GrassInvestigateRecord> {
  constructor(dbName = 'grass') {
    super({
      dbName,
      prefix: 'grass',
      entity: E.GrassInvestigate,
      recordName: '草地调查信息',
      updateError: '更新林调查信息时发生错误:',
      deleteProjectError: '删除项目草地调查信息时发生错误:',
    });
  }
  creategrasstInvestigateData = (f: Fields) => this.createRecord(f);
  getgrasstInvestigateDataByProjectId = (id: string) => this.readRecords(id);
  updategrasstInvestigateData = (r: Fields) => this.updateRecord(r);
}

export class AchievementAuditDAO extends FormRecordDAO<E.AchievementAuditRecord> {
  constructor(dbName = 'audit') {
    super({ dbName, prefix: 'audit', entity: E.AchievementAudit, deleteProjectError: '删除项目成果审核信息时发生错误:' });
  }
  createAchievementData = (f: Fields) => this.createRecord(f);
  getAchievementDataByProjectId = (id: string) => this.readRecords(id);
  updateAchievementData = (r: Fields) => this.updateRecord(r);
}

export class LayerInfoDAO extends FormRecordDAO<E.LayerInfoRecord> {
  constructor(dbName = 'layer') {
    super({ dbName, prefix: 'layerinfo', entity: E.LayerInfo, deleteProjectError: '删除项目时发生错误:' });
  }
  addLayerItems = (f: Fields) => this.createRecord(f);
  getLayerItemsByProjectId = (id: string) => this.readRecords(id);
  updateLayerItems = (r: Fields) => this.updateRecord(r);
}
