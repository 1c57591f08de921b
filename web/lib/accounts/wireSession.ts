// The session moves between pages with the client router, not a document reload.
// What the data layer tells the user (a save that met another machine's edit, a local
// database stopped for its safety) shows as a toast.
import { goto } from '$app/navigation';
import { setSessionNavigator } from '$lib/data/session/navigation';
import { onDataNotice, noticeText } from '$lib/data/notices';
import { toast } from '$lib/webshell/toast';

setSessionNavigator((path, { replace }) => void goto(path, { replaceState: replace }));
onDataNotice((notice) => toast.show(noticeText(notice), 'error', 5000));
