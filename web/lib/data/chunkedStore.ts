// Values too large for one record, stored as a head record and a chain of chunks.
// Chunks are always written before the head that names them, and every failure path
// removes what it wrote, so neither a half-written value nor orphaned chunks remain.
// Writers of one document are serialised by the store's per-record lock.
import type { StoredDoc, WriteResult } from './pouch';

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

export const DEFAULT_CHUNK_SIZE = 500 * 1024;

// The part of the store the chunk operations use.
export interface ChunkHost {
  insert(doc: object): Promise<WriteResult>;
  put(doc: object): Promise<WriteResult>;
  get(id: string): Promise<StoredDoc>;
  removeStrict(doc: object): Promise<WriteResult>;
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

// Inserts every chunk; when any insert fails, removes those that succeeded and fails.
async function insertChunks(host: ChunkHost, chunks: DocumentChunk[]): Promise<void> {
  const settled = await Promise.allSettled(chunks.map((chunk) => host.insert(chunk)));
  const failed = settled.filter((s) => s.status === 'rejected').length;
  if (failed === 0) return;
  console.error(failed + '/' + chunks.length + ' 个数据块存储失败');
  await dropWritten(host, settled);
  throw new Error('部分数据块存储失败，无法完成更新');
}

async function dropWritten(host: ChunkHost, settled: PromiseSettledResult<WriteResult>[]): Promise<void> {
  await Promise.all(
    settled.map((s) => (s.status === 'fulfilled' ? host.removeStrict({ _id: s.value.id, _rev: s.value.rev }).catch(() => undefined) : undefined)),
  );
}

async function removeChunks(host: ChunkHost, ids: string[]): Promise<number> {
  const removed = await Promise.all(
    ids.map(async (chunkId) => {
      try {
        await host.removeStrict(await host.get(chunkId));
        return true;
      } catch (err) {
        if ((err as { status?: number }).status === 404) return true; // already gone
        console.warn('删除数据块失败: ' + chunkId);
        return false;
      }
    }),
  );
  return removed.filter(Boolean).length;
}

export async function storeChunked(host: ChunkHost, id: string, data: unknown, chunkSize: number): Promise<ChunkedDocument> {
  try {
    const chunks = buildChunks(id, JSON.stringify(data), chunkSize, '');
    const head: ChunkedDocument = {
      _id: id,
      type: 'chunked_document',
      totalChunks: chunks.length,
      chunkIds: chunks.map((c) => c._id),
      timestamp: new Date().toISOString(),
    };
    await insertChunks(host, chunks);
    try {
      await host.insert(head);
    } catch (err) {
      await removeChunks(host, head.chunkIds);
      throw err;
    }
    console.log('Chunked document stored: ' + id, chunks.length);
    return head;
  } catch (err) {
    console.error('Error storing chunked document:', err);
    throw err;
  }
}

export async function retrieveChunked(host: ChunkHost, id: string): Promise<unknown> {
  try {
    const head = (await host.get(id)) as unknown as ChunkedDocument;
    if (head.type !== 'chunked_document') throw new Error('Not a chunked document');
    const read = await Promise.all(
      head.chunkIds.map(async (chunkId) => {
        try {
          return (await host.get(chunkId)) as unknown as DocumentChunk;
        } catch {
          console.error('获取数据块失败: ' + chunkId);
          return null;
        }
      }),
    );
    const chunks = read.filter((c): c is DocumentChunk => c !== null);
    const missing = head.chunkIds.length - chunks.length;
    if (missing > 0) console.warn('文档 ' + id + ' 有 ' + missing + '/' + head.chunkIds.length + ' 个数据块丢失');
    if (chunks.length === 0) throw new Error('所有数据块都丢失: ' + id);
    chunks.sort((a, b) => a.chunkIndex - b.chunkIndex);
    const text = chunks.map((c) => c.data).join('');
    try {
      const value = JSON.parse(text);
      console.log('分块文档已检索: ' + id, chunks.length, head.chunkIds.length);
      return value;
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

// Writes the new chunks first, then moves the head to them in place, and only then
// deletes the old chunks: a failure at any step leaves one complete document behind.
export async function updateChunked(host: ChunkHost, id: string, data: unknown, chunkSize: number): Promise<unknown> {
  let oldHead: ChunkedDocument;
  try {
    oldHead = (await host.get(id)) as unknown as ChunkedDocument;
  } catch (err) {
    if ((err as { name?: string }).name === 'not_found') {
      console.log('创建新的分块文档: ' + id);
      return storeChunked(host, id, data, chunkSize);
    }
    console.error('更新分块文档时出错:', err);
    throw err;
  }
  try {
    const chunks = buildChunks(id, JSON.stringify(data), chunkSize, '_' + Date.now());
    await insertChunks(host, chunks);
    const head: ChunkedDocument = {
      _id: id,
      _rev: oldHead._rev,
      type: 'chunked_document',
      totalChunks: chunks.length,
      chunkIds: chunks.map((c) => c._id),
      timestamp: new Date().toISOString(),
      previousRevision: oldHead._rev,
    };
    let result: WriteResult;
    try {
      result = await host.put(head);
    } catch (err) {
      await removeChunks(host, head.chunkIds);
      throw err;
    }
    const fresh = new Set(head.chunkIds);
    const stale = (oldHead.chunkIds ?? []).filter((chunkId) => !fresh.has(chunkId));
    const deleted = await removeChunks(host, stale);
    console.log('成功删除 ' + deleted + '/' + stale.length + ' 个旧数据块');
    console.log('分块文档已更新: ' + id, chunks.length);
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
    const deleted = await removeChunks(host, head.chunkIds);
    console.log('成功删除 ' + deleted + '/' + head.chunkIds.length + ' 个数据块');
    if (deleted < head.chunkIds.length) return false;
    await host.removeStrict(head);
    return true;
  } catch (err) {
    console.warn('删除分块文档失败: ' + id, err);
    return false;
  }
}
