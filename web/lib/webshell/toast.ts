import { writable } from 'svelte/store';

/** "error" is shown in red; every other type in green. */
export type ToastType = 'success' | 'error' | (string & {});

export interface ToastMessage {
  /** Creation time in ms since the epoch, made distinct within one millisecond. */
  id: number;
  message: string;
  type: ToastType;
}

const DEFAULT_DURATION_MS = 3000;

function createToast() {
  const { subscribe, update, set } = writable<ToastMessage[]>([]);
  let lastId = 0;

  // Ids follow the clock but never repeat: a second message in the same
  // millisecond takes the next free number.
  function nextId(): number {
    lastId = Math.max(Date.now(), lastId + 1);
    return lastId;
  }

  function show(message: string, type: ToastType = 'success', duration: number = DEFAULT_DURATION_MS): void {
    const item: ToastMessage = { id: nextId(), message, type };
    update((list) => [...list, item]);
    // By identity: a message removes itself and nothing else, whatever the ids.
    setTimeout(() => update((list) => (list.includes(item) ? list.filter((t) => t !== item) : list)), duration);
  }

  return {
    subscribe,
    show,
    error: (message: string): void => show(message, 'error', DEFAULT_DURATION_MS),
    clear: (): void => set([])
  };
}

export const toast = createToast();
