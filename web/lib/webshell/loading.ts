import { writable } from 'svelte/store';

export interface LoadingState {
  show: boolean;
  text: string;
}

// No counting: callers pair show with hide themselves, and one hide ends every show.
function createLoading() {
  const store = writable<LoadingState>({ show: false, text: '' });
  return {
    subscribe: store.subscribe,
    show: (text: string = ''): void => store.set({ show: true, text }),
    hide: (): void => store.set({ show: false, text: '' }),
    update: (text: string): void => store.set({ show: true, text }),
    set: (show: boolean, text: string = ''): void => store.set({ show, text })
  };
}

export const isLoading = createLoading();
