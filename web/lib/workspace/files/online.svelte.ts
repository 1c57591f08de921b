// Whether the web view reports that it is online; stored files show from the object
// store then, and from this visit's previews otherwise.
let online = $state(typeof navigator === 'undefined' ? true : navigator.onLine !== false);
let watching = false;

export function isOnline(): boolean {
  if (!watching && typeof window !== 'undefined') {
    watching = true;
    window.addEventListener('online', () => (online = true));
    window.addEventListener('offline', () => (online = false));
  }
  return online;
}

// A stored image that cannot be fetched (its upload waits in pending) shows this
// visit's preview instead, when there is one.
export function fallBackTo(event: Event, preview: string | undefined): void {
  const image = event.currentTarget as HTMLImageElement;
  if (preview && image.src !== preview) image.src = preview;
}
