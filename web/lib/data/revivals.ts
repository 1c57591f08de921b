// A record deleted on one machine while another edited it offline comes back with the
// edit: replication keeps the live version over the deletion. Listeners (the project
// service) then bring the rest of its project back, so that no project returns half.
import type { StoredDoc } from './pouch';

type RevivalListener = (database: string, doc: StoredDoc) => void;
const listeners = new Set<RevivalListener>();

export function onRecordRevived(fn: RevivalListener): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function recordRevived(database: string, doc: StoredDoc): void {
  for (const fn of listeners) {
    try {
      fn(database, doc);
    } catch (err) {
      console.error('Error in revival listener:', err);
    }
  }
}
