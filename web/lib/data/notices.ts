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

// The labels the forms show for their fields, by the id prefix of the record kind
// ("registration_"). The forms register them; a notice never shows a field's key.
const fieldLabels = new Map<string, Record<string, string>>();
const UNNAMED_FIELDS = '部分内容';

/** One label for several fields (a value and its other-text, a region's parts). */
export const labelled = (label: string, ...fields: string[]): Record<string, string> => Object.fromEntries(fields.map((f) => [f, label]));

export function registerFieldLabels(idPrefix: string, labels: Record<string, string>): void {
  fieldLabels.set(idPrefix, { ...fieldLabels.get(idPrefix), ...labels });
}

// The form's labels of the fields, each once, in order; fields without one are told together.
export function fieldNames(id: string, fields: string[]): string[] {
  const labels = fieldLabels.get(id.slice(0, id.indexOf('_') + 1)) ?? {};
  const names = fields.map((f) => (Object.hasOwn(labels, f) ? labels[f] : UNNAMED_FIELDS));
  return [...new Set(names)];
}

// The toast text of a notice.
export function noticeText(notice: DataNotice): string {
  if (notice.kind !== 'edit-conflict') return notice.message;
  return '其他设备同时修改了' + fieldNames(notice.id, notice.fields).join('、') + '，已保存为本次填写的内容';
}
