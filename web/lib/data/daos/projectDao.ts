import { Project, ProjectWithMembers, type ProjectFields } from '../entities/project';
import { authManager } from '../session/authManager';
import { ChangeListeners, PROJECT_LISTENER_LOG } from './changeListeners';
import type { StoredDoc } from '../pouch';
import { DaoBase, idRange } from './daoBase';
import { listingCaughtUp, pageIds, projectListing } from './projectListing';

const PROJECT_IDS = idRange('project_');

function memberTest(uid: number) {
  return { $or: [{ uid }, { uids: { $elemMatch: { $eq: uid } } }, { zUid: uid }, { gUid: uid }] };
}

export class ProjectDAO extends DaoBase {
  private listeners: ChangeListeners;

  constructor(dbName = 'project') {
    super(dbName);
    const db = this.database;
    this.listeners = new ChangeListeners(db, PROJECT_LISTENER_LOG, () => listingCaughtUp(db));
    // The list's index opens with the database and follows the projects as they arrive.
    void projectListing(db).catch((err) => console.warn('项目索引打开失败:', err));
  }

  addChangeListener(fn: () => void): void {
    this.listeners.add(fn);
  }

  removeChangeListener(fn: () => void): void {
    this.listeners.remove(fn);
  }

  private async withNames(docs: StoredDoc[]): Promise<ProjectWithMembers[]> {
    const projects = docs.map((d) => new ProjectWithMembers(d as ProjectFields));
    await Promise.all(projects.map((p) => p.loadMemberNames()));
    return projects;
  }

  private async query(selector: Record<string, unknown>): Promise<ProjectWithMembers[]> {
    const { docs } = await this.database.find({ $and: [{ _id: PROJECT_IDS }, selector] });
    return this.withNames(docs);
  }

  // Through the local index when it can answer the selector: only the page's projects
  // are read. Otherwise (other selector keys, index not to be had) by a query.
  async findByPage(page = 1, size = 10, selector: Record<string, unknown> = {}, uid?: number): Promise<ProjectWithMembers[]> {
    const ids = await pageIds(this.database, page, size, selector, Number(uid)).catch((err) => {
      console.warn('项目索引不可用，改为逐条查询:', err);
      return null;
    });
    if (ids) return this.withNames(ids.length > 0 ? await this.database.bulkGet(ids) : []);
    const { docs } = await this.database.find({
      $and: [{ _id: PROJECT_IDS }, memberTest(Number(uid)), selector],
      $skip: (page - 1) * size,
      $limit: size,
    });
    return this.withNames(docs);
  }

  // By its id, not by a query: a query over the id range would read every project.
  async findById(id: string): Promise<ProjectWithMembers[]> {
    if (!id.startsWith('project_')) return [];
    const doc = await this.getIfAny(id);
    return doc ? this.withNames([doc]) : [];
  }

  async createFromObject(fields: ProjectFields) {
    const user = authManager.getUserInfoSync();
    if (!user) throw new Error('用户未登录');
    const project = new Project({
      notes: '',
      uid: user.uid,
      uids: [],
      tUid: [],
      dUid: [],
      sUid: [],
      province: '',
      city: '',
      county: '',
      address: '',
      provinceId: 0,
      cityId: 0,
      countyId: 0,
      cid: user.companyId,
      ...fields,
    });
    return this.database.insert({ ...project });
  }

  update(project: Record<string, unknown>) {
    return this.saveEdit(project, '更新项目时发生错误:');
  }

  delete(id: string) {
    return this.removeById(id, '项目', '删除项目时发生错误:');
  }

  deleteByProjectId(id: string) {
    return this.delete(id);
  }

  // Brings a deleted project record back (see projectService.restoreProject).
  async restoreByProjectId(id: string): Promise<number> {
    return (await this.database.restoreDeleted(id)) ? 1 : 0;
  }

  findByName(name: string) {
    return this.query({ name });
  }

  findByCid(cid: number) {
    return this.query({ cid });
  }

  findByUid(uid: number) {
    return this.query(memberTest(uid));
  }

  findByStatus(status: number) {
    return this.query({ status });
  }

  findByStatusList(list: number[]) {
    return this.query({ status: { $in: list } });
  }

  getAll() {
    return this.query({});
  }

  findByRegion(provinceId = 0, cityId = 0, countyId = 0) {
    const selector: Record<string, number> = {};
    if (provinceId) selector.provinceId = provinceId;
    if (cityId) selector.cityId = cityId;
    if (countyId) selector.countyId = countyId;
    return this.query(selector);
  }

  async countByStatus(): Promise<Record<number, number>> {
    const counts: Record<number, number> = {};
    for (const value of Object.values(Project.STATUS)) counts[value] = 0;
    for (const p of await this.getAll()) counts[p.status] = (counts[p.status] ?? 0) + 1;
    return counts;
  }

  override cleanup(): void {
    this.listeners.dispose();
    super.cleanup();
  }
}
