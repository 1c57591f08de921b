import type { LocalDatabase, SyncListener } from '../localDatabase';

// Callbacks belong to the database, not to one DAO: a token refresh re-creates every
// DAO, and a list that registered before it must go on hearing of changes.
const callbacksByDatabase = new Map<string, Set<() => void>>();

// Callbacks run after every replication change of one database (either direction).
export class ChangeListeners {
  private callbacks: Set<() => void>;
  private listener: SyncListener;

  constructor(
    private db: LocalDatabase,
    log: { change?: string; complete: string; error: string; callbackError: string; tag?: string },
    // Awaited before the callbacks run (a derived index catching up with the change).
    ready?: () => Promise<unknown>,
  ) {
    const name = db.dbName;
    if (!callbacksByDatabase.has(name)) callbacksByDatabase.set(name, new Set());
    this.callbacks = callbacksByDatabase.get(name)!;
    const prefix = log.tag ? [log.tag] : [];
    this.listener = (event, info) => {
      if (event === 'change') {
        if (log.change) console.log(...prefix, log.change);
        const callAll = () => {
          for (const fn of this.callbacks) {
            try {
              fn();
            } catch (err) {
              console.error(...prefix, log.callbackError, err);
            }
          }
        };
        if (ready) void ready().then(callAll, callAll);
        else callAll();
      } else if (event === 'complete') {
        console.log(...prefix, log.complete);
      } else {
        console.error(...prefix, log.error, info);
      }
    };
    db.addSyncListener(this.listener);
  }

  add(fn: () => void): void {
    this.callbacks.add(fn);
  }

  remove(fn: () => void): void {
    this.callbacks.delete(fn);
  }

  // Detaches from the database; the callbacks stay for the DAO that comes next.
  dispose(): void {
    this.db.removeSyncListener(this.listener);
  }
}

export const PROJECT_LISTENER_LOG = {
  complete: '同步完成',
  error: '同步错误:',
  callbackError: 'Error in change listener:',
};
