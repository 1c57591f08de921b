// The live two-way replication of one local database with the remote database of the
// same name: the signed-in user's token on every request, a stop on 400/403, a capped
// back-off, and its events passed on to the database's listeners.
import { pouchDB, type PouchHandle, type Replication } from './pouch';
import { currentToken } from './storeOwner';

export type SyncEvent = 'change' | 'complete' | 'error';
export type SyncListener = (event: SyncEvent, info: unknown) => void;

// PouchDB waits up to 10 minutes between attempts after an outage; work done on
// another machine should arrive within half a minute of the network's return.
export const MAX_RETRY_DELAY = 30_000;
export function retryDelay(previous: number): number {
  return previous === 0 ? 1000 : Math.min(previous * 2, MAX_RETRY_DELAY);
}

// PouchDB puts no time limit on a request of its own, so one the remote (or the
// connection under it) stops answering would hold its replication for good, and
// report nothing. A request that goes this long without a byte of its answer is
// aborted: the replication fails it and retries. A live pull's long poll sends a
// heartbeat every 10 s, so only a dead one stays silent this long; the limit also
// leaves a slow uplink time to send a large record before the answer starts.
export const stallLimit = { ms: 120_000 };

// `ended`, the replication's own end, aborts the request as the caller's signal does.
export async function fetchWithStallLimit(url: string | Request, init: RequestInit = {}, ended?: AbortSignal): Promise<Response> {
  const controller = new AbortController();
  const outers = [init.signal, ended].filter((s): s is AbortSignal => !!s);
  const outerAborted = () => outers.some((s) => s.aborted);
  const cancel = () => controller.abort(outers.find((s) => s.aborted)?.reason);
  if (outerAborted()) cancel();
  else for (const s of outers) s.addEventListener('abort', cancel, { once: true });
  let timer: ReturnType<typeof setTimeout> | undefined;
  const arm = () => {
    clearTimeout(timer);
    timer = setTimeout(() => controller.abort(new Error(`the remote sent nothing for ${stallLimit.ms / 1000} s`)), stallLimit.ms);
  };
  const done = () => {
    clearTimeout(timer);
    for (const s of outers) s.removeEventListener('abort', cancel);
  };
  arm();
  let response: Response;
  try {
    response = await fetch(url, { ...init, signal: controller.signal });
  } catch (err) {
    done();
    throw controller.signal.aborted && !outerAborted() ? controller.signal.reason : err;
  }
  // Answers without a body (204, 304) cannot be rebuilt with one.
  if (!response.body || [204, 205, 304].includes(response.status)) {
    done();
    return response;
  }
  arm();
  // Read through, so that an answer dropped unread (cancelled) lets go of its timer and
  // of the replication's signal as one read to the end does.
  const reader = response.body.getReader();
  const body = new ReadableStream<Uint8Array>({
    async pull(out) {
      try {
        const chunk = await reader.read();
        if (chunk.done) {
          done();
          out.close();
        } else {
          arm();
          out.enqueue(chunk.value);
        }
      } catch (err) {
        done();
        out.error(err);
      }
    },
    cancel(reason) {
      done();
      return reader.cancel(reason);
    },
  });
  return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
}

// The web view's HTTP stack sends every POST on a connection of its own and keeps at
// most six connections to one host; the live pulls' long polls settle on those
// connections and hold them, so once all six hold one, the next POST waits for a
// connection that never comes, and its replication stops without a word. The
// replication's bulk requests are reads, or writes of given revisions that may be
// repeated, so they go as PUT (which shares a connection) and the gateway takes them
// as the POST they stand for.
export const METHOD_OVERRIDE = 'X-HTTP-Method-Override';
const REPEATABLE = /\/(_revs_diff|_bulk_get|_bulk_docs|_all_docs)$/;

// A remote that speaks only the plain protocol answers such a PUT with 405 (or 400, as
// a document it may not create); its origin then gets the POSTs themselves.
const plainRemotes = new Set<string>();
const refusesOverride = (status: number) => status === 405 || status === 400;

export function asRepeatable(url: string, init: RequestInit): RequestInit {
  const address = new URL(url, 'http://localhost/');
  if (plainRemotes.has(address.origin)) return init;
  const path = address.pathname;
  if ((init.method ?? 'GET').toUpperCase() !== 'POST' || !REPEATABLE.test(path)) return init;
  // A bulk write that assigns new revisions is no repeatable request.
  if (path.endsWith('/_bulk_docs') && !(typeof init.body === 'string' && init.body.endsWith('"new_edits":false}'))) return init;
  const headers = new Headers(init.headers);
  headers.set(METHOD_OVERRIDE, 'POST');
  return { ...init, method: 'PUT', headers };
}

// Back online: every database that replicates starts again at once.
let onlineHooked = false;
export function restartOnOnline(replicating: () => Iterable<{ restartSync(): void }>): void {
  if (onlineHooked || typeof globalThis.addEventListener !== 'function') return;
  onlineHooked = true;
  globalThis.addEventListener('online', () => {
    for (const instance of replicating()) instance.restartSync();
  });
}

// What the replication needs of its database.
export interface ReplicationHost {
  readonly db: PouchHandle;
  readonly dbName: string;
  readonly isSync: boolean;
  readonly failure: Error | null;
  remoteAddress(name?: string): string;
}

export class ReplicationRunner {
  handler: Replication | null = null;
  readonly listeners = new Set<SyncListener>();
  // Counts cancellations, so that a replication still waiting for the key is dropped.
  generation = 0;
  // The remote refused this database (400/403): it stays local until opened again.
  refusedByRemote = false;
  private ending: AbortController | null = null;

  constructor(private host: ReplicationHost) {}

  notify(event: SyncEvent, info: unknown): void {
    for (const listener of this.listeners) {
      try {
        listener(event, info);
      } catch (err) {
        console.error('Error in sync listener:', err);
      }
    }
  }

  start(name: string, options: object): Replication {
    try {
      if (this.host.failure) throw this.host.failure;
      const PouchDB = pouchDB();
      // The replication this hook belongs to: a late reply of a replication already
      // replaced (reopened database) must not stop the new one.
      let handler: Replication | null = null;
      // Cancelling a replication ends its requests still under way too (PouchDB ends
      // only its long poll): none of them is answered into a replication that is over.
      const ended = new AbortController();
      this.ending = ended;
      const stop = () => {
        if (handler && this.handler === handler) {
          this.refusedByRemote = true;
          this.cancel();
        } else handler?.cancel();
      };
      const remote = new PouchDB(this.host.remoteAddress(name), {
        fetch: async (url: string | Request, init: RequestInit = {}) => {
          let request: RequestInit;
          let response: Response;
          try {
            const token = await currentToken();
            const headers = new Headers(init.headers);
            if (token) headers.set('Authorization', token);
            request = asRepeatable(typeof url === 'string' ? url : url.url, { ...init, headers });
          } catch (err) {
            console.error('Fetch setup error:', err);
            throw err;
          }
          try {
            response = await fetchWithStallLimit(url, request, ended.signal);
            if (request.method !== init.method && refusesOverride(response.status)) {
              // Not the gateway's dialect: from now on this remote gets the POST itself.
              plainRemotes.add(new URL(typeof url === 'string' ? url : url.url, 'http://localhost/').origin);
              await response.body?.cancel();
              const headers = new Headers(request.headers);
              headers.delete(METHOD_OVERRIDE);
              response = await fetchWithStallLimit(url, { ...request, method: init.method, headers }, ended.signal);
            }
          } catch (err) {
            console.error('Fetch error:', err);
            throw err;
          }
          if (response.status === 403 || response.status === 400) stop();
          // PouchDB ends a replication for good on 401, even with retry on. The token is
          // read anew for every request, so a refused token (expired, not yet stored) is
          // a passing failure: report it as one, and the replication retries with backoff.
          if (response.status === 401) {
            await response.body?.cancel().catch(() => undefined);
            throw new Error('remote refused the token (401)');
          }
          return response;
        },
      });
      // PouchDB asks the remote's info for its progress count only: when a replication
      // starts, and after each pulled batch, where it leaves a failure unhandled (a token
      // refused since the batch came, a remote gone). Once the remote has answered, a
      // failed info gives its last answer instead; the replication's next request meets
      // the same failure and reports it. Once the replication has ended, the failure is
      // its own abort, and nothing is left to wait for the answer.
      const info = remote.info.bind(remote);
      let lastInfo: Awaited<ReturnType<typeof info>> | undefined;
      remote.info = () =>
        info().then(
          (answer) => (lastInfo = answer),
          (err: unknown) => {
            if (ended.signal.aborted) return new Promise<never>(() => undefined);
            if (lastInfo) return lastInfo;
            throw err;
          },
        );
      handler = this.host.db.sync(remote, options);
      const started = handler;
      const on = (event: SyncEvent, label: string) =>
        started.on(event, (info: unknown) => {
          try {
            console.log(label, event === 'change' ? (info as { direction?: string })?.direction ?? '' : '');
            this.notify(event, info);
          } catch (err) {
            console.error('Error in sync event handler:', err);
            this.notify('error', err);
          }
        });
      on('change', 'Change:');
      on('complete', 'Complete:');
      on('error', 'Error:');
      this.handler = started;
      return started;
    } catch (err) {
      console.error('Error during sync setup:', err);
      this.notify('error', err);
      throw err;
    }
  }

  // Starts the running replication again at once (back online), skipping its back-off.
  restart(): void {
    if (!this.host.isSync || !this.handler || this.host.failure || this.refusedByRemote) return;
    this.handler.cancel();
    this.handler = null;
    this.ending?.abort();
    try {
      this.start(this.host.dbName, { live: true, retry: true, back_off_function: retryDelay });
    } catch {
      // Reported to the listeners.
    }
  }

  cancel(): void {
    this.generation++;
    this.ending?.abort();
    this.ending = null;
    if (this.handler) {
      this.handler.cancel();
      this.handler = null;
    }
  }
}
