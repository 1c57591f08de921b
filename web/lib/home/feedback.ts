// Feedback to the maker: the attachments a user picks, their object names and the
// record the back end stores.
import { ImageUtils, readAsDataUrl } from '$lib/webshell/ImageUtils';
import { ossUrl } from '$lib/webshell/settings';
import { apiService } from '$lib/data/api/apiService';
import { objectNameFor } from '$lib/data/files/objectNames';
import { DOCUMENT_TYPES, MAX_UPLOAD_BYTES } from '$lib/data/files/fileTypes';

export const MAX_ATTACHMENT_BYTES = MAX_UPLOAD_BYTES;

export const ATTACHMENT_TYPES = [...DOCUMENT_TYPES, 'video/mp4'];

/** A picked file, ready to upload: `fileUrl` is its object name, `content` its base64 text. */
export interface FeedbackFile {
  fileName: string;
  type: string;
  fileUrl: string;
  date: string;
  content: string;
}

export interface FeedbackRecord {
  feedback: string;
  contact: string;
  attachment?: { name: string; url: string }[];
  reply?: string;
}

const afterComma = (dataUrl: string) => dataUrl.slice(dataUrl.indexOf(',') + 1);

/** The picked files that may be sent, in order; too large or of another type are left out. */
export async function prepareAttachments(
  files: File[],
  uid: number | string,
  date: string,
  compress = ImageUtils.compressAndToBase64
): Promise<FeedbackFile[]> {
  const accepted: FeedbackFile[] = [];
  for (const file of files) {
    if (file.size > MAX_ATTACHMENT_BYTES) {
      console.warn('文件 ' + file.name + ' 超过20MB，无法上传。');
      continue;
    }
    if (!ATTACHMENT_TYPES.includes(file.type)) continue;
    const dataUrl = file.type.startsWith('image/') ? (await compress(file)).base64 : await readAsDataUrl(file);
    accepted.push({
      fileName: file.name,
      type: file.type,
      fileUrl: objectNameFor(uid, date, file.name),
      date,
      content: afterComma(dataUrl)
    });
  }
  return accepted;
}

export function feedbackRecord(feedback: string, contact: string, files: FeedbackFile[]): FeedbackRecord {
  const record: FeedbackRecord = { feedback, contact };
  if (files.length > 0) record.attachment = files.map((f) => ({ name: f.fileName, url: ossUrl(f.fileUrl) }));
  return record;
}

/** One after the other; a failed upload is logged and the rest still go. */
export async function uploadAttachments(files: FeedbackFile[]): Promise<void> {
  for (const file of files) {
    try {
      const result = await apiService.file.upload_file(file.fileUrl, file.content);
      console.log('文件 ' + file.fileName + ' 上传结果:', result);
    } catch (err) {
      console.error('文件 ' + file.fileName + ' 上传失败:', err);
    }
  }
}
