// Where a user's files live in the object store: "varnel/<uid>/<upload date, UTC>/<file name>".

export const utcDate = (now = new Date()) => now.toISOString().slice(0, 10);

export function objectNameFor(uid: number | string, date: string, fileName: string): string {
  return 'varnel/' + uid + '/' + date + '/' + fileName;
}
