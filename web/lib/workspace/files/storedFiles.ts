// Uploads to the object store with a local copy in the application cache, and the
// ways a stored file is shown or downloaded again.
import { apiService } from '$lib/data/api/apiService';
import { authManager } from '$lib/data/session/authManager';
import { newObjectName, pendingFileName, utcDate } from '$lib/data/files/objectNames';
import { shellFs } from '$lib/webshell/shellFs';
import { OSS_BASE_URL } from '$lib/webshell/settings';
import { showImageViewer } from './imageViewer';
import type { UploadedFile } from './uploadedFile';

export const SAVE_DIR = 'varnel_saveFile';
export const PENDING_DIR = 'varnel_saveFile/pending';
const ANDROID_DIR = 'varnel_file';

const message = (err: unknown) => (err instanceof Error ? err.message : String(err));

// A copy's name comes from a name the user may have typed: it must stay one entry
// inside its folder.
export function localCopyName(name: string): string {
  const flat = name.replace(/[\\/\u0000-\u001f]/g, '_').trim();
  return flat === '' || flat === '.' || flat === '..' ? '_' : flat;
}

/** Writes base64 content under the application cache; logs and never throws. */
export async function saveBase64File(base64: string, fileName: string, folder: string): Promise<void> {
  const name = localCopyName(fileName);
  try {
    const path = folder + '/' + name;
    if (!(await shellFs.exists(path))) await shellFs.mkdir(folder);
    else console.log('目录已存在: ' + folder);
    await shellFs.writeFileBase64(path, base64);
    console.log(name + ' 保存成功');
  } catch (err) {
    console.error(name + ' 保存过程中发生错误:', message(err));
  }
}

/** The record's item for a picked file: a fresh object name under today's UTC date. */
export async function newItem(file: File): Promise<UploadedFile> {
  const user = await authManager.getUserInfo();
  if (!user?.uid) throw new Error('未获取到用户信息');
  const now = new Date();
  return { fileName: file.name, type: file.type, fileUrl: newObjectName(user.uid, file.name, now), date: utcDate(now) };
}

/**
 * Uploads the content under the item's object name and keeps the local copy: in the
 * save folder when stored, else in pending (named by object name, so the retry lands
 * where the record points). True when the object store has it. The call itself may throw.
 */
export async function uploadWithCopy(item: UploadedFile, content: string, copyName = item.fileName): Promise<boolean> {
  const stored = (await apiService.file.upload_file(item.fileUrl, content)) === true;
  if (stored) await saveBase64File(content, copyName, SAVE_DIR);
  else {
    await saveBase64File(content, pendingFileName(item.fileUrl), PENDING_DIR);
    console.log(item.fileName + ' 上传失败');
  }
  return stored;
}

/**
 * As uploadWithCopy, but a call that throws is a failed upload like any other: the
 * copy waits in pending, so the item the record keeps is sent when the network returns.
 */
export async function uploadOrPend(item: UploadedFile, content: string, copyName = item.fileName): Promise<boolean> {
  try {
    return await uploadWithCopy(item, content, copyName);
  } catch (err) {
    console.error(item.fileName + ' 上传失败:', err);
    await saveBase64File(content, pendingFileName(item.fileUrl), PENDING_DIR);
    return false;
  }
}

/** Removes objects from the store without waiting; failures are logged. */
export function deleteStoredObjects(names: Iterable<string>): void {
  for (const name of names) {
    apiService.file.delete_file(name).then(
      (ok) => ok === false && console.error('删除文件失败: ' + name),
      (err) => console.error('删除文件失败: ' + message(err)),
    );
  }
}

export function base64ToBlob(base64: string, type: string): Blob {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return new Blob([bytes], { type });
}

export async function downloadStoredFile(objectName: string, title = ''): Promise<void> {
  try {
    const content = await apiService.file.download_file(objectName, '');
    if (typeof content !== 'string') throw new Error('下载失败');
    const name = title || objectName.slice(objectName.lastIndexOf('/') + 1);
    if (/android/i.test(navigator.userAgent)) {
      await saveBase64File(content, name, ANDROID_DIR);
      alert('文件下载成功，请在文件管理器varnel_file中查找下载文件。');
      return;
    }
    const url = URL.createObjectURL(base64ToBlob(content, 'application/octet-stream'));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  } catch (err) {
    console.error('下载文件时发生错误:', err);
  }
}

const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'gif', 'bmp'];

export function isImageName(objectName: string): boolean {
  const dot = objectName.lastIndexOf('.');
  return dot >= 0 && IMAGE_EXTENSIONS.includes(objectName.slice(dot + 1).toLowerCase());
}

/** Shows an image in the viewer; any other file is downloaded. */
export function openStoredFile(objectName: string, title = ''): void {
  if (isImageName(objectName)) showImageViewer(OSS_BASE_URL + objectName, title);
  else void downloadStoredFile(objectName, title);
}
