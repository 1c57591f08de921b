// Imported shapefile layers per project and name, kept on this machine only. Large
// layers live in chunked documents; records whose chunks have gone are repaired, and
// several records of one layer are reduced to one.
import { JOURNAL_PREFIX, type ChunkedDocument, type ChunkJournal } from '../localDatabase';
import { publishNotice } from '../notices';
import type { StoredDoc } from '../pouch';
import { timed, timedAsync } from '../timings';
import { DaoBase, idRange, type LocalIndex } from './daoBase';

export const LARGE_LAYER = 400 * 1024;
const SHP_IDS = idRange('projectShpGeoJson_');

export interface ShpRecord extends StoredDoc {
  projectId: string;
  shpName: string;
  shpGeoJson?: string;
  isChunked: boolean;
  chunkedDocId?: string;
  createdAt: number;
  updatedAt: number;
}

export interface ShpReadForm {
  projectId: string;
  shpGeoJson: unknown;
  shpName: string;
  _id: string;
  isChunked: boolean;
  chunkedDocId?: string;
  createdAt: number;
  updatedAt: number;
  errorMessage?: string;
}

const shpTerm = (projectId?: string, shpName?: string) =>
  projectId !== undefined && shpName !== undefined ? 'pn' + projectId + '\u0000' + shpName : projectId !== undefined ? 'p' + projectId : 'n' + shpName;
const BY_LAYER: LocalIndex = {
  name: 'layer',
  covers: 'projectShpGeoJson_',
  terms: (doc: { _id: string; projectId?: unknown; shpName?: unknown }) => {
    if (!doc._id.startsWith('projectShpGeoJson_')) return [];
    const projectId = String(doc.projectId);
    const shpName = String(doc.shpName);
    return [shpTerm(projectId), shpTerm(undefined, shpName), shpTerm(projectId, shpName)];
  },
};
const recordId = (projectId: string, shpName: string) => 'projectShpGeoJson_' + projectId + '_' + shpName;
const chunkId = (projectId: string, shpName: string) => 'chunked_projectShpGeoJson_' + projectId + '_' + shpName;
const byNewest = (a: ShpRecord, b: ShpRecord) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0);
const message = (err: unknown) => (err instanceof Error ? err.message : String((err as { message?: string })?.message ?? err));

export class ProjectShpGeoJsonDAO extends DaoBase {
  constructor(dbName = 'projectshpgeojson') {
    super(dbName, false);
    this.followIndex(BY_LAYER);
  }

  // By a local index on project and layer name; a query while it cannot be had.
  private async records(selector: { projectId?: string; shpName?: string }): Promise<ShpRecord[]> {
    const term = shpTerm(selector.projectId, selector.shpName);
    const docs = await this.byTerm(BY_LAYER, term, async () => (await this.database.find({ ...selector, _id: SHP_IDS })).docs);
    return docs as ShpRecord[];
  }

  async create(f: { projectId: string; shpName: string; shpGeoJson: unknown }, onProgress?: (done: number) => void) {
    try {
      const text = typeof f.shpGeoJson === 'string' ? f.shpGeoJson : timed('shp stringify', () => JSON.stringify(f.shpGeoJson));
      const now = Date.now();
      const base = { _id: recordId(f.projectId, f.shpName), projectId: f.projectId, shpName: f.shpName, createdAt: now, updatedAt: now };
      if (text.length > LARGE_LAYER) {
        console.log('GeoJSON数据较大，使用分块存储');
        const record = { ...base, isChunked: true, chunkedDocId: chunkId(f.projectId, f.shpName) };
        // The layer first, then the record that names it, as one save: a reader never
        // meets a record whose layer is not there, and a save cut short leaves neither.
        await this.storeLarge(record, text, () => this.database.insert(record), onProgress);
        return record;
      }
      return await this.database.insert({ ...base, shpGeoJson: text, isChunked: false });
    } catch (err) {
      console.error('创建项目SHP信息时发生错误:', err);
      throw err;
    }
  }

  private storeLarge(record: { _id: string; projectId: string; shpName: string; chunkedDocId: string }, text: string, commit: () => Promise<unknown>, onProgress?: (done: number) => void) {
    return this.database.saveChunkedText(record.chunkedDocId, text, {
      onProgress,
      commit,
      committed: (journal, head) => this.committed(journal, head),
      note: { projectId: record.projectId, shpName: record.shpName, recordId: record._id },
    });
  }

  // A save cut short counts as done when its record names the layer whose head names
  // the save's chunks.
  private async committed(journal: ChunkJournal, head: ChunkedDocument | null): Promise<boolean> {
    if (!head || head.chunkIds.join('\u0000') !== journal.chunkIds.join('\u0000')) return false;
    const record = (await this.getIfAny(String(journal.recordId))) as ShpRecord | null;
    return !!record && record.isChunked && record.chunkedDocId === journal.parentId;
  }

  /**
   * Stores the layer in the project's record of that name, creating it the first time;
   * whole or not at all. `onProgress` hears the share of the layer written.
   */
  saveLayer(f: { projectId: string; shpName: string; shpGeoJson: unknown }, onProgress?: (done: number) => void): Promise<unknown> {
    const id = recordId(f.projectId, f.shpName);
    const running = this.database.withLock(id, async () => {
      const stored = await timedAsync('shp save look-up', () => this.getIfAny(id));
      return stored ? this.updateNow({ _id: id, shpGeoJson: f.shpGeoJson }, onProgress) : this.create(f, onProgress);
    });
    const saves = this.saving.get(f.projectId) ?? new Set<Promise<unknown>>();
    saves.add(running);
    this.saving.set(f.projectId, saves);
    const forget = () => {
      saves.delete(running);
      if (saves.size === 0 && this.saving.get(f.projectId) === saves) this.saving.delete(f.projectId);
    };
    running.then(forget, forget);
    return running;
  }

  // Saves of this page still running, per project: a reading of the project waits for them.
  private saving = new Map<string, Set<Promise<unknown>>>();

  /**
   * Settles the project's saves that were cut short (the page quit, or the store closed
   * at sign-out), and tells the user which layer was kept whole and which was dropped.
   */
  async recoverSaves(projectId: string): Promise<Array<{ shpName: string; outcome: 'whole' | 'none' }>> {
    await Promise.allSettled([...(this.saving.get(projectId) ?? [])]);
    const journals = (await this.database.withPrefix(JOURNAL_PREFIX + chunkId(projectId, ''))) as unknown as ChunkJournal[];
    const settled: Array<{ shpName: string; outcome: 'whole' | 'none' }> = [];
    for (const journal of journals) {
      if (journal.type !== 'chunked_saving' || journal.projectId !== projectId) continue;
      const shpName = String(journal.shpName);
      try {
        const outcome = await this.database.recoverChunkedDocument(journal, (j, head) => this.committed(j, head));
        if (!outcome) continue;
        settled.push({ shpName, outcome });
        const message = outcome === 'whole' ? '图层 ' + shpName + ' 上次保存时被中断，已完整保存' : '图层 ' + shpName + ' 上次未保存完成，已放弃，请重新导入';
        publishNotice({ kind: 'layer-save', message });
      } catch (err) {
        console.warn('清理未完成的图层保存失败: ' + journal._id, err);
      }
    }
    return settled;
  }

  private async readForm(record: ShpRecord): Promise<ShpReadForm> {
    const form: ShpReadForm = {
      projectId: record.projectId,
      shpGeoJson: '',
      shpName: record.shpName,
      _id: record._id,
      isChunked: record.isChunked,
      ...(record.isChunked && record.chunkedDocId ? { chunkedDocId: record.chunkedDocId } : {}),
      createdAt: record.createdAt,
      updatedAt: record.updatedAt,
    };
    if (record.isChunked && record.chunkedDocId) {
      try {
        console.log('正在获取 ' + record.shpName + ' 的分块数据...');
        const { value: layer, length } = await timedAsync('shp retrieve', () => this.database.retrieveChunkedDocumentSized(record.chunkedDocId as string));
        if (!layer) throw new Error('分块数据检索结果为空: ' + record.chunkedDocId);
        console.log(record.shpName + ' 的分块数据检索成功，数据大小: ' + length + ' 字节');
        return { ...form, shpGeoJson: layer };
      } catch (err) {
        console.error('获取分块数据失败: ' + record.chunkedDocId);
        if (!(await this.headExists(record.chunkedDocId))) {
          console.warn('分块主文档 ' + record.chunkedDocId + ' 不存在，尝试修复记录');
          try {
            const { chunkedDocId: _drop, ...plain } = record;
            void _drop;
            const written = await this.database.update({ ...plain, isChunked: false, shpGeoJson: '', updatedAt: Date.now() });
            if (!written) throw new Error('write failed');
            console.log('已将 ' + record._id + ' 标记为非分块状态');
          } catch {
            console.error('修复分块记录失败: ' + record._id);
          }
        }
        return { ...form, errorMessage: '分块数据检索失败: ' + message(err) };
      }
    }
    try {
      return { ...form, shpGeoJson: record.shpGeoJson ? JSON.parse(record.shpGeoJson) : '' };
    } catch (err) {
      console.error('解析 SHP GeoJSON 数据失败: ' + record._id);
      return { ...form, errorMessage: '数据解析失败: ' + message(err) };
    }
  }

  private async headExists(id: string): Promise<boolean> {
    try {
      await this.database.get(id);
      return true;
    } catch (err) {
      return (err as { status?: number }).status !== 404;
    }
  }

  // True when the head and all its chunks were removed.
  private deleteChunkedSafely(id: string): Promise<boolean> {
    return this.database.deleteChunkedDocument(id);
  }

  async findByProjectId(projectId: string): Promise<ShpReadForm[]> {
    try {
      await this.recoverSaves(projectId);
      try {
        await this.deduplicateProjectShpData(projectId);
        console.log('项目 ' + projectId + ' 的 SHP 数据自动去重完成');
      } catch (err) {
        console.warn('项目 ' + projectId + ' 的 SHP 数据自动去重失败:', err);
      }
      const records = await this.records({ projectId });
      return await Promise.all(records.map((r) => this.readForm(r)));
    } catch (err) {
      console.error('查询项目SHP信息时发生错误:', err);
      throw err;
    }
  }

  async findByName(shpName: string): Promise<ShpReadForm[]> {
    try {
      let records = await this.records({ shpName });
      if (records.length > 1) {
        const perProject = new Map<string, number>();
        for (const r of records) perProject.set(r.projectId, (perProject.get(r.projectId) ?? 0) + 1);
        for (const [projectId, count] of perProject) {
          if (count < 2) continue;
          try {
            await this.deduplicateShpData(projectId, shpName);
            console.log('项目 ' + projectId + ' 的 SHP ' + shpName + ' 自动去重完成');
          } catch (err) {
            console.warn('项目 ' + projectId + ' 的 SHP ' + shpName + ' 自动去重失败:', err);
          }
        }
        records = await this.records({ shpName });
      }
      return await Promise.all(records.map((r) => this.readForm(r)));
    } catch (err) {
      console.error('查询项目SHP信息时发生错误:', err);
      throw err;
    }
  }

  // Updates of one layer run one after the other: two at once would each replace the
  // chunks the other just wrote.
  update(f: { _id: string; projectId?: string; shpName?: string; shpGeoJson: unknown }) {
    return this.database.withLock(f._id, () => this.updateNow(f));
  }

  private async updateNow(f: { _id: string; shpGeoJson: unknown }, onProgress?: (done: number) => void) {
    try {
      const stored = (await this.database.get(f._id)) as ShpRecord;
      const text = f.shpGeoJson === undefined || f.shpGeoJson === null || f.shpGeoJson === '' ? '' : typeof f.shpGeoJson === 'string' ? f.shpGeoJson : JSON.stringify(f.shpGeoJson);
      if (text.length > LARGE_LAYER) {
        const target = stored.isChunked && stored.chunkedDocId ? stored.chunkedDocId : chunkId(stored.projectId, stored.shpName);
        let result: unknown;
        const commit = async () => (result = await this.database.put({ ...stored, isChunked: true, chunkedDocId: target, shpGeoJson: '', updatedAt: Date.now() }));
        await this.storeLarge({ ...stored, chunkedDocId: target }, text, commit, onProgress);
        return result;
      }
      const { chunkedDocId, ...rest } = stored;
      const result = await this.database.put({ ...rest, isChunked: false, shpGeoJson: text, updatedAt: Date.now() });
      // The layer is in the record now; only then is the chunked copy dropped.
      if (stored.isChunked && chunkedDocId && !(await this.deleteChunkedSafely(chunkedDocId))) {
        console.warn('删除分块文档失败: ' + chunkedDocId);
      }
      return result;
    } catch (err) {
      console.error('更新项目SHP信息时发生错误:', err);
      throw err;
    }
  }

  async delete(id: string) {
    try {
      let record: ShpRecord;
      try {
        record = (await this.database.get(id)) as ShpRecord;
      } catch (err) {
        if ((err as { status?: number }).status === 404) throw new Error('SHP信息不存在');
        throw err;
      }
      // A layer whose chunks could not all be removed keeps its record, so that the
      // deletion can be run again rather than leave chunks that nothing names.
      if (record.isChunked && record.chunkedDocId && !(await this.deleteChunkedSafely(record.chunkedDocId)) && (await this.headExists(record.chunkedDocId))) {
        throw new Error('删除分块数据失败: ' + record.chunkedDocId);
      }
      return await this.database.removeStrict(record);
    } catch (err) {
      console.error('删除项目SHP信息时发生错误:', err);
      throw err;
    }
  }

  private async deleteAll(records: { _id: string }[]) {
    try {
      for (const r of records) await this.delete(r._id);
      return records.length;
    } catch (err) {
      console.error('删除项目SHP信息时发生错误:', err);
      throw err;
    }
  }

  async deleteByName(shpName: string) {
    return this.deleteAll(await this.findByName(shpName));
  }

  /** The layer of that name in this project only; other projects may hold one of the same name. */
  async deleteByProjectAndName(projectId: string, shpName: string) {
    // After a save of that layer still running, so that the deletion is the last word.
    return this.database.withLock(recordId(projectId, shpName), async () => this.deleteAll(await this.records({ projectId, shpName })));
  }

  async deleteByProjectId(projectId: string) {
    return this.deleteAll(await this.findByProjectId(projectId));
  }

  private async chunkedReadable(record: ShpRecord): Promise<boolean> {
    try {
      await this.database.retrieveChunkedDocument(record.chunkedDocId as string);
      return true;
    } catch {
      return false;
    }
  }

  private async removeOthers(records: ShpRecord[], survivor: ShpRecord) {
    for (const r of records) {
      if (r._id === survivor._id && r._rev === survivor._rev) continue;
      try {
        if (r.chunkedDocId && r.chunkedDocId !== survivor.chunkedDocId) await this.deleteChunkedSafely(r.chunkedDocId);
        await this.database.removeStrict(r);
      } catch {
        console.warn('删除冗余 SHP 记录失败: ' + r._id);
      }
    }
  }

  async deduplicateShpData(projectId: string, shpName: string): Promise<ShpRecord | null> {
    try {
      const records = await this.records({ projectId, shpName });
      if (records.length <= 1) {
        console.log('项目 ' + projectId + ' 的 SHP ' + shpName + ' 无需去重');
        return records[0] ?? null;
      }
      console.log('项目 ' + projectId + ' 的 SHP ' + shpName + ' 存在 ' + records.length + ' 条记录，开始去重合并');
      const ordered = [...records].sort(byNewest);
      const chunked = ordered.filter((r) => r.chunkedDocId);
      const plain = ordered.filter((r) => !r.chunkedDocId);
      let survivor: ShpRecord | undefined;
      if (chunked.length > 0) {
        const candidate = chunked[0];
        console.log('SHP ' + shpName + ' 使用最新的分块记录: ' + candidate._id);
        try {
          const head = (await this.database.get(candidate.chunkedDocId as string)) as unknown as ChunkedDocument;
          if (Array.isArray(head.chunkIds)) survivor = candidate;
          else console.warn('分块记录 ' + candidate._id + ' 的分块引用无效，尝试其他记录');
        } catch {
          console.warn('验证分块记录 ' + candidate._id + ' 失败，尝试其他记录');
        }
        if (!survivor) {
          for (const other of chunked.slice(1)) {
            if (await this.chunkedReadable(other)) {
              console.log('使用备选分块记录: ' + other._id);
              survivor = other;
              break;
            }
            console.warn('验证备选分块记录 ' + other._id + ' 失败');
          }
        }
      }
      if (!survivor) {
        survivor = plain.find((r) => {
          if (typeof r.shpGeoJson !== 'string' || r.shpGeoJson === '') return false;
          try {
            JSON.parse(r.shpGeoJson);
            console.log('找到有效的常规 SHP 记录: ' + r._id);
            return true;
          } catch {
            console.warn('记录 ' + r._id + ' 的 shpGeoJson 无效');
            return false;
          }
        });
      }
      if (!survivor && plain.length > 0) {
        survivor = plain[0];
        console.log('没有找到有效数据，使用最新常规记录: ' + survivor._id);
      }
      if (!survivor && ordered.length > 0) {
        survivor = ordered[0];
        console.log('没有有效的常规记录，使用最新记录: ' + survivor._id);
      }
      if (!survivor) {
        console.warn('找不到有效的 SHP ' + shpName + ' 记录');
        return null;
      }
      await this.removeOthers(ordered, survivor);
      console.log('SHP ' + shpName + ' 去重完成，保留记录: ' + survivor._id);
      return survivor;
    } catch (err) {
      console.error('去重 SHP 数据时出错:', err);
      throw err;
    }
  }

  async deduplicateProjectShpData(projectId: string): Promise<ShpRecord[]> {
    try {
      const records = await this.records({ projectId });
      if (records.length === 0) {
        console.log('项目 ' + projectId + ' 没有SHP数据需要去重');
        return [];
      }
      const names = [...new Set(records.map((r) => r.shpName).filter((n) => n))];
      console.log('项目 ' + projectId + ' 有 ' + names.length + ' 个唯一SHP名称，开始逐个去重');
      const survivors: ShpRecord[] = [];
      for (const name of names) {
        const survivor = await this.deduplicateShpData(projectId, name);
        if (survivor) survivors.push(survivor);
      }
      console.log('项目 ' + projectId + ' 的SHP数据去重完成，剩余 ' + survivors.length + ' 条记录');
      return survivors;
    } catch (err) {
      console.error('去重项目 ' + projectId + ' 的SHP数据时出错:', err);
      throw err;
    }
  }

}
