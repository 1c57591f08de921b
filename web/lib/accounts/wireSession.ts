// The session moves between pages with the client router, not a document reload.
import { goto } from '$app/navigation';
import { setSessionNavigator } from '$lib/data/session/navigation';

setSessionNavigator((path, { replace }) => void goto(path, { replaceState: replace }));
