// The one road from the page to the desktop shell. The shell injects
// `window.__quorvant` into its own pages; every command and built-in shell
// operation ("plugin:<set>|<operation>") is called through `invoke` here.

/** Named arguments of a command call, or raw bytes for the byte-carrying operations. */
export type CommandArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export type Unlisten = () => void;

export interface ShellBridge {
  invoke(name: string, args?: CommandArgs): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): unknown;
}

declare global {
  interface Window {
    __quorvant?: ShellBridge;
  }
}

/** Raised when the page runs in a plain browser, without the desktop shell. */
export class ShellUnavailableError extends Error {
  readonly command: string;
  constructor(command: string) {
    super(`not running inside the Quorvant shell: cannot call ${command}`);
    this.name = 'ShellUnavailableError';
    this.command = command;
  }
}

function bridge(): ShellBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__quorvant;
}

export function isInShell(): boolean {
  return typeof bridge()?.invoke === 'function';
}

/**
 * Calls a command of the shell. Resolves with the command's success value;
 * rejects with its failure value exactly as the shell sent it (a message text,
 * an object, or null), or with ShellUnavailableError outside the shell.
 */
export function invoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  const shell = bridge();
  if (!shell || typeof shell.invoke !== 'function') {
    return Promise.reject(new ShellUnavailableError(name));
  }
  try {
    return Promise.resolve(shell.invoke(name, args)) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * Subscribes to an event the shell sends to the page. Resolves with the function
 * that ends the subscription, whatever form the shell hands back.
 */
export async function listen<T = unknown>(
  event: string,
  callback: (payload: T) => void
): Promise<Unlisten> {
  const shell = bridge();
  if (!shell || typeof shell.listen !== 'function') {
    throw new ShellUnavailableError(`listen(${event})`);
  }
  const handle = await shell.listen(event, callback as (payload: unknown) => void);
  if (typeof handle === 'function') return handle as Unlisten;
  return () => {};
}
