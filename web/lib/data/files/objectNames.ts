// Object names in the object store: "varnel/" + uid + "/" + UTC date + "/" + a last
// segment. Every writer of objects and of pending copies names them here.

export const utcDate = (now = new Date()) => now.toISOString().slice(0, 10);

export function objectNameFor(uid: number | string, date: string, fileName: string): string {
  return 'varnel/' + uid + '/' + date + '/' + fileName;
}

let lastStamp = 0;

// Two files of one name picked on one day must not share an object, or the later
// upload replaces the earlier one under both records. The last segment is a time
// stamp that never repeats within this page, a random part against other windows,
// then the picked name, so the name still reads in the store.
export function newObjectName(uid: number | string, fileName: string, now = new Date()): string {
  lastStamp = Math.max(now.getTime(), lastStamp + 1);
  const random = Math.floor(Math.random() * 36 ** 4).toString(36).padStart(4, '0');
  return objectNameFor(uid, utcDate(now), lastStamp.toString(36) + random + '_' + fileName);
}

// A pending copy is named by the whole object name it was meant to have (encoded),
// so a retry on another day, or two files of one name, still land where their
// records point. Older copies named by the bare file name take today's date.
export function pendingFileName(objectName: string): string {
  return encodeURIComponent(objectName);
}

export function objectNameOfPending(entryName: string, uid: number | string, date: string): string {
  if (entryName.startsWith('varnel%2F')) {
    try {
      return decodeURIComponent(entryName);
    } catch {
      /* not one of ours: fall through */
    }
  }
  return objectNameFor(uid, date, entryName);
}
