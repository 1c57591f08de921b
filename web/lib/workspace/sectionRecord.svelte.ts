// The one record per project that each data-entry section loads, shows and stores.
import { toast } from '$lib/webshell/toast';
import { mergeFields } from '$lib/data/merge';
import { publishNotice } from '$lib/data/notices';
import type { UserInfo } from '$lib/data/session/userInfo';
import { FileLedger } from './files/fileLedger';
import './fieldLabels';
import { publishProve } from './proveData';
import { canEdit } from './roles';

export type FormRecord = Record<string, unknown>;

export interface RecordStore {
  load: (projectId: string) => Promise<FormRecord[]>;
  create: (record: FormRecord) => Promise<unknown>;
  update: (record: FormRecord) => Promise<unknown>;
}

export const SAVE_FAILED = '保存失败';

/** Element 0 of the project's records; a failure is logged and passed on. */
export async function loadFirst(store: RecordStore, projectId: string): Promise<FormRecord | undefined> {
  try {
    const [first] = await store.load(projectId);
    return first;
  } catch (err) {
    console.error('Error fetching data:', err);
    throw err;
  }
}

const isConflict = (err: unknown) => (err as { status?: number } | null)?.status === 409;

// A value the form starts with: nothing typed, nothing chosen.
const isBlank = (v: unknown) =>
  v === undefined || v === null || v === '' || v === 0 || (Array.isArray(v) && v.length === 0) || (typeof v === 'object' && !Array.isArray(v) && Object.keys(v as object).length === 0);

/**
 * A record created in a form opened empty, over the one that reached the store meanwhile
 * (another member's, by replication): what was left blank keeps the stored value, what
 * was filled in takes the form's; a field filled on both sides is a conflict the form wins.
 */
export function mergeIntoStored(created: FormRecord, stored: FormRecord): { record: FormRecord; conflicts: string[] } {
  const base: FormRecord = {};
  for (const key of new Set([...Object.keys(created), ...Object.keys(stored)])) {
    if (isBlank(created[key])) base[key] = created[key];
    else if (isBlank(stored[key])) base[key] = stored[key];
  }
  const { merged, conflicts } = mergeFields(base, created, stored, 'ours');
  return { record: { ...merged, _id: stored._id, _rev: stored._rev }, conflicts };
}

// A create whose record already exists becomes an edit of that record.
async function createOrMerge(store: RecordStore, record: FormRecord): Promise<{ result: unknown; written: FormRecord }> {
  try {
    return { result: await store.create(record), written: record };
  } catch (err) {
    if (!isConflict(err)) throw err;
    const stored = await loadFirst(store, String(record.projectId ?? ''));
    if (!stored) throw err;
    const { record: merged, conflicts } = mergeIntoStored(record, stored);
    const result = await store.update(merged);
    if (conflicts.length > 0) publishNotice({ kind: 'edit-conflict', id: String(stored._id), fields: conflicts });
    return { result, written: merged };
  }
}

/**
 * Updates the stored record when editing one that has an _id, else creates it (merging
 * with a record that arrived meanwhile). The local store answers a failed write with
 * nothing, so only an answer with ok counts as stored; anything else is shown as a
 * failure. Answers the record as written, or null.
 */
export async function storeRecord(store: RecordStore, record: FormRecord, editing: boolean): Promise<FormRecord | null> {
  try {
    const { result, written } = editing && record._id ? { result: await store.update(record), written: record } : await createOrMerge(store, record);
    if ((result as { ok?: unknown } | undefined)?.ok !== true) throw new Error('写入未完成');
    return written;
  } catch (err) {
    console.error('Failed to store record:', err);
    toast.error(SAVE_FAILED);
    return null;
  }
}

type ProveKey = 'projectData' | 'obligeeData' | 'obligorData' | 'resonData';

interface SectionOptions<R extends FormRecord> {
  store: RecordStore;
  proveKey: ProveKey;
  blank: () => R;
  // The copy that goes to the store: what only this visit can use is dropped.
  prepare?: (record: R) => R;
}

/**
 * One section's record through a visit: the form edits a draft, the view shows what
 * is stored. 取消 drops the draft; a save that fails keeps the form open with it.
 */
export class SectionState<R extends FormRecord> {
  mode = $state<'form' | 'view'>('view');
  editing = $state(false);
  stored = $state<R | undefined>(undefined);
  draft = $state<R>({} as R);
  ledger = new FileLedger();
  private projectId = '';

  constructor(private options: SectionOptions<R>) {
    this.draft = options.blank();
  }

  private fresh(): R {
    return { ...this.options.blank(), projectId: this.projectId };
  }

  async reload(): Promise<R | undefined> {
    const found = (await loadFirst(this.options.store, this.projectId)) as R | undefined;
    this.stored = found;
    publishProve(this.options.proveKey, found);
    return found;
  }

  async mount(projectId: string, user: UserInfo | null): Promise<void> {
    this.projectId = projectId;
    this.draft = this.fresh();
    if (!projectId) return;
    try {
      const found = await this.reload();
      this.mode = found || !canEdit(user) ? 'view' : 'form';
    } catch {
      /* logged; the section stays as it is */
    }
  }

  edit(): void {
    this.draft = { ...this.fresh(), ...($state.snapshot(this.stored) as R) };
    this.editing = true;
    this.mode = 'form';
  }

  async save(record: R = this.draft): Promise<boolean> {
    const plain = { ...($state.snapshot(record) as R), projectId: this.projectId };
    const ready = this.options.prepare ? this.options.prepare(plain) : plain;
    const written = (await storeRecord(this.options.store, ready, this.editing)) as R | null;
    if (!written) return false;
    publishProve(this.options.proveKey, written);
    this.ledger.settle(written);
    await this.leave();
    return true;
  }

  async cancel(): Promise<void> {
    let stored: R | undefined = this.stored;
    try {
      stored = await this.reload();
    } catch {
      /* logged; settle against what was shown */
    }
    this.ledger.settle(stored);
    this.mode = 'view';
    this.editing = false;
  }

  private async leave(): Promise<void> {
    try {
      await this.reload();
    } catch {
      /* logged */
    }
    this.draft = this.fresh();
    this.mode = 'view';
    this.editing = false;
  }
}
