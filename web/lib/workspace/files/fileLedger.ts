// The objects a form touched during one visit: what it uploaded and what it dropped.
// Nothing is deleted while the form is open, so 取消 never leaves the stored record
// pointing at a deleted object. When the visit ends (a confirmed save, or 取消), every
// touched object that the stored record does not refer to goes.
import { deleteStoredObjects } from './storedFiles';
import { objectNamesIn } from './uploadedFile';

export class FileLedger {
  private touched = new Set<string>();

  touch(objectName: string | undefined): void {
    if (objectName) this.touched.add(objectName);
  }

  /** Drops a whole list (another kind of document chosen): the empty list to store. */
  dropAll(files: readonly { fileUrl?: string }[] | undefined): [] {
    for (const file of files ?? []) this.touch(file.fileUrl);
    return [];
  }

  /** Deletes the touched objects the stored record does not hold; returns their names. */
  settle(storedRecord: unknown): string[] {
    const kept = objectNamesIn(storedRecord);
    const gone = [...this.touched].filter((name) => !kept.has(name));
    this.touched.clear();
    deleteStoredObjects(gone);
    return gone;
  }
}
