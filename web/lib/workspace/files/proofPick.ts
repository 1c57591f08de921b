// The checks on files picked in the proof dialog, and reading them for upload.
import { ImageUtils } from '$lib/webshell/ImageUtils';
import { newItem } from './storedFiles';
import { MAX_FILE_BYTES, PROOF_MIME_TYPES, tooLargeMessage, unsupportedMessage, type UploadedFile } from './uploadedFile';

/** The files to keep, in order; a too large one is only logged, an unsupported one names itself in the error line. */
export function checkProofFiles(files: File[]): { accepted: File[]; error: string } {
  let error = '';
  const accepted: File[] = [];
  for (const file of files) {
    if (file.size > MAX_FILE_BYTES) console.warn(tooLargeMessage(file.name));
    else if (!PROOF_MIME_TYPES.includes(file.type)) error = unsupportedMessage(file.name);
    else accepted.push(file);
  }
  return { accepted, error };
}

function readAsBase64(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** An item ready to upload: images compressed with a preview, other files as they are. */
export async function proofItem(file: File): Promise<UploadedFile> {
  const item = await newItem(file);
  if (file.type.startsWith('image/')) {
    const { base64 } = await ImageUtils.compressAndToBase64(file);
    return { ...item, fileSrc: ImageUtils.createPreviewUrl(file), fileContent: base64.slice(base64.indexOf(',') + 1) };
  }
  return { ...item, fileContent: await readAsBase64(file) };
}
