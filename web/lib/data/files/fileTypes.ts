// What users may attach as a document: pictures, PDF and office files, up to 20 MB.
export const MAX_UPLOAD_BYTES = 20 * 1024 * 1024;

export const DOCUMENT_TYPES: readonly string[] = [
  'image/jpeg',
  'image/png',
  'application/pdf',
  'application/msword',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  'application/vnd.ms-excel',
];
