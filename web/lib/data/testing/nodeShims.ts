// The browser build of PouchDB looks for `self` when it loads.
(globalThis as { self?: unknown }).self ??= globalThis;
