// Every result document leaves the web view as a download under its fixed name; the
// shell files it in the download folder (never overwriting an earlier one).
export const XLSX_MIME = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
export const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

export function downloadBlob(data: BlobPart | Blob, fileName: string, type = XLSX_MIME): void {
  const blob = data instanceof Blob ? data : new Blob([data], { type });
  const url = URL.createObjectURL(blob);
  clickDownload(url, fileName);
  // The web view reads the blob when the download starts; keep it long enough for that.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/** Hands the web view `url` (a blob or data URL) as a download of `fileName`. */
export function clickDownload(url: string, fileName: string): void {
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
}

/** An export that cannot produce a true document; its message is shown to the user. */
export class ExportRefused extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ExportRefused';
  }
}

/** Runs an export; a refusal or a failure is told to the user, never passed over. */
export async function runExport(name: string, write: () => Promise<void> | void, tell: (message: string) => void): Promise<boolean> {
  try {
    await write();
    return true;
  } catch (err) {
    console.error('导出失败: ' + name, err);
    tell(err instanceof ExportRefused ? err.message : `导出${name}失败`);
    return false;
  }
}
