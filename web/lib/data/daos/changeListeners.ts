import type { LocalDatabase, SyncListener } from '../localDatabase';

// Callbacks run after every replication change of one database (either direction).
export class ChangeListeners {
  private callbacks = new Set<() => void>();
  private listener: SyncListener;

  constructor(
    private db: LocalDatabase,
    log: { change?: string; complete: string; error: string; callbackError: string; tag?: string },
  ) {
    const prefix = log.tag ? [log.tag] : [];
    this.listener = (event, info) => {
      if (event === 'change') {
        if (log.change) console.log(...prefix, log.change);
        for (const fn of this.callbacks) {
          try {
            fn();
          } catch (err) {
            console.error(...prefix, log.callbackError, err);
          }
        }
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

  dispose(): void {
    this.callbacks.clear();
    this.db.removeSyncListener(this.listener);
  }
}

export const PROJECT_LISTENER_LOG = {
  complete: '同步完成',
  error: '同步错误:',
  callbackError: 'Error in change listener:',
};
