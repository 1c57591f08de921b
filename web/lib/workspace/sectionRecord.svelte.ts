// The one record per project that each data-entry section loads, shows and stores.
import { toast } from '$lib/webshell/toast';
import type { UserInfo } from '$lib/data/session/userInfo';
import { FileLedger } from './files/fileLedger';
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

/**
 * Updates the stored record when editing one that has an _id, else creates it. The
 * local store answers a failed write with nothing, so only an answer with ok counts
 * as stored; anything else is shown as a failure.
 */
export async function storeRecord(store: RecordStore, record: FormRecord, editing: boolean): Promise<boolean> {
  try {
    const result = editing && record._id ? await store.update(record) : await store.create(record);
    if ((result as { ok?: unknown } | undefined)?.ok !== true) throw new Error('写入未完成');
    return true;
  } catch (err) {
    console.error('Failed to store record:', err);
    toast.error(SAVE_FAILED);
    return false;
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
    if (!(await storeRecord(this.options.store, ready, this.editing))) return false;
    publishProve(this.options.proveKey, ready);
    this.ledger.settle(ready);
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
