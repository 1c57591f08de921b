// Files whose upload failed wait in the pending folder of the application cache and
// are sent when the network returns, at most three at a time.
import { shellFs, type DirEntry } from '$lib/webshell/shellFs';
import { apiService } from '$lib/data/api/apiService';
import { authManager } from '$lib/data/session/authManager';
import { objectNameOfPending, utcDate } from '$lib/data/files/objectNames';

export const PENDING_DIR = 'varnel_saveFile/pending';
const MAX_IN_FLIGHT = 3;

export async function uploadPendingFile(entry: DirEntry, uid: number | string, date: string): Promise<boolean> {
  const path = PENDING_DIR + '/' + entry.name;
  try {
    const content = (await shellFs.readFileBase64(path)) ?? '';
    const ok = await apiService.file.upload_file(objectNameOfPending(entry.name, uid, date), content);
    if (!ok) {
      console.warn('文件上传失败: ' + entry.name);
      return false;
    }
    await shellFs.remove(path);
    console.log('文件处理成功: ' + entry.name);
    return true;
  } catch (err) {
    console.error('文件处理失败 [' + entry.name + ']:', err);
    return false;
  }
}

let running: Promise<void> | null = null;

// One run at a time: a connection change during a run joins it instead of sending
// the same files again.
export function uploadPendingFiles(): Promise<void> {
  running ??= runOnce().finally(() => (running = null));
  return running;
}

async function runOnce(): Promise<void> {
  try {
    if (typeof navigator !== 'undefined' && navigator.onLine === false) {
      console.log('网络不可用，跳过文件上传');
      return;
    }
    const user = await authManager.getUserInfo();
    if (!user?.uid) {
      console.log('未获取到用户信息');
      return;
    }
    if (!(await shellFs.exists(PENDING_DIR))) {
      console.log('pending 目录不存在');
      return;
    }
    const date = utcDate();
    const entries = await shellFs.readDir(PENDING_DIR);
    if (entries.length === 0) {
      console.log('暂无待上传文件');
      return;
    }
    const inFlight = new Set<Promise<boolean>>();
    for (const entry of entries) {
      if (!entry.isFile) continue;
      while (inFlight.size >= MAX_IN_FLIGHT) await Promise.race(inFlight);
      const upload = uploadPendingFile(entry, user.uid, date);
      inFlight.add(upload);
      void upload.finally(() => inFlight.delete(upload));
    }
    await Promise.allSettled(inFlight);
  } catch (err) {
    console.error('文件上传流程异常:', err);
  }
}

let listening = false;

// The home page asks for this on every visit; the listeners are added once.
// WebKit has no navigator.connection, so the online event carries the change.
export function watchConnection(): void {
  if (listening || typeof window === 'undefined') return;
  listening = true;
  const connection = (navigator as { connection?: EventTarget }).connection;
  connection?.addEventListener?.('change', () => void uploadPendingFiles());
  window.addEventListener('online', () => void uploadPendingFiles());
}
