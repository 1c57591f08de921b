import { writable } from 'svelte/store';

export interface LoadingState {
  show: boolean;
  text: string;
}

// show/hide keep no count: callers pair them themselves, and one hide ends every show.
// withLoading counts, so work that runs side by side (the sections of one page) keeps
// the overlay up until the last piece has finished.
function createLoading() {
  const store = writable<LoadingState>({ show: false, text: '' });
  let running = 0;
  return {
    subscribe: store.subscribe,
    show: (text: string = ''): void => store.set({ show: true, text }),
    hide: (): void => store.set({ show: false, text: '' }),
    update: (text: string): void => store.set({ show: true, text }),
    set: (show: boolean, text: string = ''): void => store.set({ show, text }),
    async withLoading<T>(fn: () => T | Promise<T>, text: string = ''): Promise<T> {
      running++;
      store.set({ show: true, text });
      try {
        return await fn();
      } finally {
        if (--running === 0) store.set({ show: false, text: '' });
      }
    }
  };
}

export const isLoading = createLoading();

export const withLoading = isLoading.withLoading;
