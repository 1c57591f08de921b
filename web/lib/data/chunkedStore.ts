// Values too large for one record, stored as a head record and a chain of chunks.
// Chunks are always written before the head that names them. A save first writes a
// journal record naming the chunks it is about to write and those it replaces; it is
// removed only once the save is complete (the caller's own record included), so a save
// cut short by a failure, a closed store or a quit is undone, here or at the next
// opening (`recoverChunked`): neither a half-written value nor orphaned chunks remain.
// Chunks go to the store several at a time, so that a layer of tens of megabytes takes
// a few transactions and the page gets its turn between them.
// Writers of one document are serialised by the store's per-record lock.
import type { StoredDoc, WriteResult } from './pouch';
import { timed, timedAsync } from './timings';

export interface ChunkedDocument {
  _id: string;
  _rev?: string;
  type: 'chunked_document';
  totalChunks: number;
  chunkIds: string[];
  timestamp: string;
  previousRevision?: string;
}

export interface DocumentChunk {
  _id: string;
  _rev?: string;
  type: 'document_chunk';
  parentId: string;
  chunkIndex: number;
  data: string;
}

// A save under way: what to undo or finish should it be cut short.
export interface ChunkJournal {
  _id: string;
  _rev?: string;
  type: 'chunked_saving';
  parentId: string;
  chunkIds: string[];
  previousChunkIds: string[] | null;
  startedAt: string;
  [note: string]: unknown;
}

export const DEFAULT_CHUNK_SIZE = 500 * 1024;
// Chunks per write: a few megabytes per transaction.
export const CHUNK_BATCH = 8;
export const JOURNAL_PREFIX = 'saving_';
export const SAVE_INTERRUPTED = '存储已关闭，保存中断';

export const journalId = (id: string) => JOURNAL_PREFIX + id;

type BulkResult = WriteResult | { error: unknown; id?: string; message?: string };

// The part of the store the chunk operations use.
export interface ChunkHost {
  insert(doc: object): Promise<WriteResult>;
  put(doc: object): Promise<WriteResult>;
  get(id: string): Promise<StoredDoc>;
  getIfAny(id: string): Promise<StoredDoc | null>;
  removeStrict(doc: object): Promise<WriteResult>;
  bulkDocs(docs: object[]): Promise<BulkResult[]>;
  bulkGet(ids: string[]): Promise<StoredDoc[]>;
  // The current revisions of those records (the records themselves are not read).
  revisions(ids: string[]): Promise<Map<string, string>>;
}

export interface SaveOptions {
  chunkSize?: number;
  // Fraction of the chunks written so far, after each write.
  onProgress?: (done: number) => void;
  // False once the store was closed underneath (sign-out): the save stops and leaves
  // its journal for the next opening.
  stillOpen?: () => boolean;
  // The caller's record that names the document, written once the head is; the
  // save is complete only with it.
  commit?: (head: ChunkedDocument) => Promise<unknown>;
  // Whether the caller's record of an interrupted save was written (see recoverChunked).
  committed?: (journal: ChunkJournal, head: ChunkedDocument | null) => Promise<boolean>;
  // Kept in the journal, for the caller to recognise its saves by.
  note?: Record<string, unknown>;
  // Fail when the document exists already instead of replacing it.
  fresh?: boolean;
}

function buildChunks(id: string, text: string, chunkSize: number, suffix: string): DocumentChunk[] {
  const total = Math.max(1, Math.ceil(text.length / chunkSize));
  const chunks: DocumentChunk[] = [];
  for (let i = 0; i < total; i++) {
    chunks.push({
      _id: id + '_chunk_' + i + suffix,
      type: 'document_chunk',
      parentId: id,
      chunkIndex: i,
      data: text.slice(i * chunkSize, Math.min((i + 1) * chunkSize, text.length)),
    });
  }
  return chunks;
}

const failedWrite = (r: BulkResult) => 'error' in r && !!r.error;
const sameIds = (a: string[] | undefined, b: string[]) => !!a && a.length === b.length && a.every((id, i) => id === b[i]);

// Removes those records that exist; the count of ids gone afterwards.
async function removeIds(host: ChunkHost, ids: string[]): Promise<number> {
  if (ids.length === 0) return 0;
  const revs = await host.revisions(ids);
  const present = ids.filter((id) => revs.has(id));
  const results = present.length > 0 ? await host.bulkDocs(present.map((id) => ({ _id: id, _rev: revs.get(id), _deleted: true }))) : [];
  const failed = results.filter((r, i) => {
    if (!failedWrite(r)) return false;
    console.warn('删除数据块失败: ' + present[i]);
    return true;
  }).length;
  return ids.length - failed;
}

const isChunkHead = (doc: StoredDoc | null): doc is StoredDoc & ChunkedDocument => !!doc && doc.type === 'chunked_document';

// Puts the document back as it was before the journal's save: the head on its old
// chunks (or gone, when there was none), the new chunks and the journal removed.
async function undo(host: ChunkHost, journal: ChunkJournal): Promise<void> {
  const head = await host.getIfAny(journal.parentId);
  if (isChunkHead(head) && sameIds(head.chunkIds, journal.chunkIds)) {
    if (journal.previousChunkIds) {
      const previous = journal.previousChunkIds;
      await host.put({ ...head, totalChunks: previous.length, chunkIds: previous, timestamp: new Date().toISOString() });
    } else {
      await host.removeStrict(head);
    }
  }
  const removed = await removeIds(host, journal.chunkIds);
  if (removed < journal.chunkIds.length) throw new Error('部分数据块删除失败: ' + journal.parentId);
  await host.removeStrict(journal);
}

// The save is complete: the chunks it replaced go, then the journal.
async function finish(host: ChunkHost, journal: ChunkJournal): Promise<void> {
  const fresh = new Set(journal.chunkIds);
  const stale = (journal.previousChunkIds ?? []).filter((id) => !fresh.has(id));
  const deleted = await removeIds(host, stale);
  if (stale.length > 0) console.log('成功删除 ' + deleted + '/' + stale.length + ' 个旧数据块');
  await host.removeStrict(journal);
}

const headNamesJournal = async (journal: ChunkJournal, head: ChunkedDocument | null) => !!head && sameIds(head.chunkIds, journal.chunkIds);

/**
 * Settles a save that was cut short: finished when it got as far as its caller's
 * record (`committed`; by default, the head naming the new chunks), else undone.
 * "whole" or "none" tells which.
 */
export async function recoverChunked(host: ChunkHost, journal: ChunkJournal, committed = headNamesJournal): Promise<'whole' | 'none'> {
  const head = await host.getIfAny(journal.parentId);
  if (await committed(journal, isChunkHead(head) ? head : null)) {
    await finish(host, journal);
    return 'whole';
  }
  await undo(host, journal);
  return 'none';
}

class Interrupted extends Error {
  constructor() {
    super(SAVE_INTERRUPTED);
  }
}

/**
 * Stores the text as the document `id`, replacing one stored before; resolves with the
 * head once the value (and the caller's `commit`) is stored whole. On failure nothing
 * of the save remains and the earlier value, if any, is as it was.
 */
export async function saveChunkedText(host: ChunkHost, id: string, text: string, options: SaveOptions = {}): Promise<{ head: ChunkedDocument; result: WriteResult }> {
  const { chunkSize = DEFAULT_CHUNK_SIZE, onProgress, stillOpen = () => true, commit, committed = headNamesJournal } = options;
  const earlier = (await timedAsync('shp save look-up', () => host.getIfAny(journalId(id)))) as ChunkJournal | null;
  if (earlier) await recoverChunked(host, earlier, committed);
  const found = await timedAsync('shp save look-up', () => host.getIfAny(id));
  if (found && options.fresh) throw Object.assign(new Error('Document update conflict'), { status: 409, name: 'conflict' });
  const old = isChunkHead(found) ? found : null;
  if (found && !old) throw new Error('Not a chunked document');
  const chunks = buildChunks(id, text, chunkSize, old ? '_' + Date.now() : '');
  const head: ChunkedDocument = {
    _id: id,
    type: 'chunked_document',
    totalChunks: chunks.length,
    chunkIds: chunks.map((c) => c._id),
    timestamp: new Date().toISOString(),
    ...(old ? { _rev: old._rev, previousRevision: old._rev } : {}),
  };
  const journal: ChunkJournal = {
    ...options.note,
    _id: journalId(id),
    type: 'chunked_saving',
    parentId: id,
    chunkIds: head.chunkIds,
    previousChunkIds: old ? old.chunkIds : null,
    startedAt: head.timestamp,
  };
  journal._rev = (await timedAsync('shp save journal', () => host.insert(journal))).rev;
  let result: WriteResult;
  try {
    for (let at = 0; at < chunks.length; at += CHUNK_BATCH) {
      if (!stillOpen()) throw new Interrupted();
      const batch = chunks.slice(at, at + CHUNK_BATCH);
      const written = await timedAsync('shp chunk batch', () => host.bulkDocs(batch));
      const failed = written.filter(failedWrite).length;
      if (failed > 0) {
        console.error(failed + '/' + chunks.length + ' 个数据块存储失败');
        throw new Error('部分数据块存储失败，无法完成更新');
      }
      onProgress?.(Math.min(at + CHUNK_BATCH, chunks.length) / chunks.length);
    }
    if (!stillOpen()) throw new Interrupted();
    result = old ? await host.put(head) : await host.insert(head);
    head._rev = result.rev;
    if (commit) {
      if (!stillOpen()) throw new Interrupted();
      await commit(head);
    }
  } catch (err) {
    // A closed store takes no more writes: the next opening settles the journal.
    if (!(err instanceof Interrupted)) {
      await undo(host, { ...journal }).catch((undoErr) => console.warn('撤销未完成的保存失败: ' + id, undoErr));
    }
    throw err;
  }
  await finish(host, journal).catch((err) => console.warn('清理旧数据块失败: ' + id, err));
  return { head, result };
}

export async function storeChunked(host: ChunkHost, id: string, data: unknown, chunkSize: number, options: SaveOptions = {}): Promise<ChunkedDocument> {
  try {
    const { head } = await saveChunkedText(host, id, JSON.stringify(data), { ...options, chunkSize, fresh: true });
    console.log('Chunked document stored: ' + id, head.totalChunks);
    return head;
  } catch (err) {
    console.error('Error storing chunked document:', err);
    throw err;
  }
}

// The value with the length of its JSON text.
export async function retrieveChunkedSized(host: ChunkHost, id: string): Promise<{ value: unknown; length: number }> {
  try {
    const head = (await host.get(id)) as unknown as ChunkedDocument;
    if (head.type !== 'chunked_document') throw new Error('Not a chunked document');
    const found = new Map((await timedAsync('shp chunks read', () => host.bulkGet(head.chunkIds))).map((c) => [c._id, c as unknown as DocumentChunk]));
    const chunks: DocumentChunk[] = [];
    for (const chunkId of head.chunkIds) {
      const chunk = found.get(chunkId);
      if (chunk) chunks.push(chunk);
      else console.error('获取数据块失败: ' + chunkId);
    }
    const missing = head.chunkIds.length - chunks.length;
    if (missing > 0) console.warn('文档 ' + id + ' 有 ' + missing + '/' + head.chunkIds.length + ' 个数据块丢失');
    if (chunks.length === 0) throw new Error('所有数据块都丢失: ' + id);
    chunks.sort((a, b) => a.chunkIndex - b.chunkIndex);
    const text = chunks.map((c) => c.data).join('');
    try {
      const value = timed('shp chunks parse', () => JSON.parse(text));
      console.log('分块文档已检索: ' + id, chunks.length, head.chunkIds.length);
      return { value, length: text.length };
    } catch (parseError) {
      console.error('解析分块数据失败: ' + id);
      if (missing > 0) throw new Error('由于缺少 ' + missing + ' 个数据块，无法解析文档数据');
      throw parseError;
    }
  } catch (err) {
    console.error('检索分块文档时出错:', err);
    throw err;
  }
}

export async function retrieveChunked(host: ChunkHost, id: string): Promise<unknown> {
  return (await retrieveChunkedSized(host, id)).value;
}

// The new chunks are written first, the head moves to them in place, and only then do
// the old chunks go: a failure at any step leaves one complete document behind.
export async function updateChunked(host: ChunkHost, id: string, data: unknown, chunkSize: number): Promise<unknown> {
  try {
    if (!(await host.getIfAny(id))) {
      console.log('创建新的分块文档: ' + id);
      return await storeChunked(host, id, data, chunkSize);
    }
    const { head, result } = await saveChunkedText(host, id, JSON.stringify(data), { chunkSize });
    console.log('分块文档已更新: ' + id, head.totalChunks);
    return result;
  } catch (err) {
    console.error('更新分块文档时出错:', err);
    throw err;
  }
}

// Removes a chunked document, its chunks first; the head goes only when every chunk
// went, so a failed clean-up can be run again instead of leaving chunks nobody names.
export async function deleteChunked(host: ChunkHost, id: string): Promise<boolean> {
  try {
    const head = (await host.get(id)) as unknown as ChunkedDocument;
    if (!Array.isArray(head.chunkIds)) {
      console.warn('分块文档结构异常: ' + id);
      return false;
    }
    const deleted = await removeIds(host, head.chunkIds);
    console.log('成功删除 ' + deleted + '/' + head.chunkIds.length + ' 个数据块');
    if (deleted < head.chunkIds.length) return false;
    await host.removeStrict(head);
    return true;
  } catch (err) {
    console.warn('删除分块文档失败: ' + id, err);
    return false;
  }
}
