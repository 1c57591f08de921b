// What the data layer has to tell the user without owning a page: a save that met
// another machine's edit of the same field, a database that stopped for its safety.
// The page shell subscribes once and shows each notice as a toast.
export type DataNotice =
  | { kind: 'edit-conflict'; id: string; fields: string[] }
  | { kind: 'store-stopped'; database: string; message: string }
  | { kind: 'layer-save'; message: string };

type NoticeListener = (notice: DataNotice) => void;
const listeners = new Set<NoticeListener>();

export function onDataNotice(fn: NoticeListener): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function publishNotice(notice: DataNotice): void {
  for (const fn of listeners) {
    try {
      fn(notice);
    } catch (err) {
      console.error('Error in data notice listener:', err);
    }
  }
}

// The toast text of a notice.
export function noticeText(notice: DataNotice): string {
  if (notice.kind !== 'edit-conflict') return notice.message;
  return '其他设备同时修改了' + notice.fields.join('、') + '，已保存为本次填写的内容';
}
