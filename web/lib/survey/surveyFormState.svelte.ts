// The one record per project of a survey form (forest or grassland): view and edit
// mode, the copy that 取消 returns to, and storing through the form's DAO.
import { loadFirst, storeRecord, type FormRecord, type RecordStore } from '$lib/workspace/sectionRecord.svelte';
import { publishProve } from '$lib/workspace/proveData';

export const SHARED_BY_SHARES = '部分按份共有(所占比例%)';
export const SHARED_OPTIONS = ['单独所有', '共同所有', SHARED_BY_SHARES] as const;
export const OWNERSHIP_OPTIONS = ['国有', '集体'] as const;

export interface SharedFields {
  sharedSituation?: string;
  someSharedSituation?: string;
}

/** The 共有情况 of a record as the view shows it: the choice, with the shares in parentheses. */
export function sharedSituationText(record: SharedFields): string {
  const choice = record.sharedSituation ?? '';
  if (!choice) return '--';
  const shares = record.someSharedSituation ?? '';
  return shares ? `${choice}(${shares})` : choice;
}

/** Options of a selection field, stored by their text. */
export const optionsOf = (names: readonly string[]) => names.map((name, value) => ({ value, name }));

interface FormOptions<R extends FormRecord> {
  store: RecordStore;
  proveKey: 'forestInData' | 'grassInData';
  blank: () => R;
  // The forest form publishes its (absent) record at once, so the documents never
  // read another project's.
  publishWhenMissing?: boolean;
}

const copyOf = <T>(value: T): T => structuredClone($state.snapshot(value) as T);

export class SurveyFormState<R extends FormRecord & SharedFields & { projectId?: string }> {
  values = $state<R>({} as R);
  isEditMode = $state(false);
  private kept: R | null = null;
  private projectId = '';

  constructor(private options: FormOptions<R>) {
    this.values = options.blank();
  }

  async mount(projectId: string): Promise<void> {
    this.projectId = projectId;
    this.values = { ...this.options.blank(), projectId };
    this.kept = null;
    if (!projectId) return;
    let found: R | undefined;
    try {
      found = (await loadFirst(this.options.store, projectId)) as R | undefined;
    } catch {
      /* logged; the form stays empty */
    }
    if (found || this.options.publishWhenMissing) publishProve(this.options.proveKey, found);
    if (!found) return;
    this.values = { ...this.options.blank(), ...found };
    this.keep();
  }

  keep(): void {
    this.kept = copyOf(this.values);
  }

  /** Drops the items of one list of the kept copy (an attachment deleted for good). */
  dropFromKept<T>(key: keyof R, keep: (item: T) => boolean): void {
    const list = this.kept?.[key];
    if (this.kept && Array.isArray(list)) this.kept = { ...this.kept, [key]: (list as T[]).filter(keep) };
  }

  publish(): void {
    publishProve(this.options.proveKey, copyOf(this.values));
  }

  edit(): void {
    if (!this.kept) this.keep();
    this.isEditMode = true;
  }

  cancel(): void {
    if (this.kept) this.values = copyOf(this.kept);
    this.isEditMode = false;
  }

  /** Whether the record was stored; the values stay either way. */
  async save(): Promise<boolean> {
    this.isEditMode = false;
    this.values.projectId = this.projectId;
    this.keep();
    this.publish();
    const record = copyOf(this.values);
    if (!(await storeRecord(this.options.store, record, true))) return false;
    // The stored record (its _id and revision) is the one later saves update.
    try {
      const stored = (await loadFirst(this.options.store, this.projectId)) as R | undefined;
      if (stored) {
        this.values = { ...this.values, _id: stored._id, _rev: stored._rev };
        this.keep();
      }
    } catch {
      /* logged */
    }
    return true;
  }

  chooseShared(choice: string): void {
    this.values.sharedSituation = choice;
    if (choice !== SHARED_BY_SHARES) this.values.someSharedSituation = '';
  }
}
