// Reading the name and number off the two sides of an identity card.
import { apiService } from '$lib/data/api/apiService';
import { toast } from '$lib/webshell/toast';
import { withLoading } from '$lib/webshell/loading';
import type { UploadedFile } from './uploadedFile';

export const RECOGNITION_FAILED = '身份证识别失败,请重新上传正确的身份证图片';

// The reply is a JSON array whose first element carries Name and IdNum; anything
// else counts as a failed recognition.
export function parseIdCardReply(reply: unknown): { name: string; idNumber: string } | null {
  if (typeof reply !== 'string' || reply === '') return null;
  try {
    const [first] = JSON.parse(reply) as { Name?: unknown; IdNum?: unknown }[];
    if (typeof first?.Name === 'string' && typeof first?.IdNum === 'string') return { name: first.Name, idNumber: first.IdNum };
  } catch {
    /* not JSON */
  }
  return null;
}

/**
 * Runs when both sides are present and uploaded and no recognition has succeeded since;
 * on success hands the name and number to fill and marks the pair done. `fill` answers
 * false when the reading came too late (a newer pair's reading started meanwhile); it
 * is then dropped silently. `started` is told when a reading really begins. The overlay
 * always comes down. Pass the list as the form holds it, so the marks land there.
 */
export async function recognizeIdCard(
  list: UploadedFile[],
  fill: (name: string, idNumber: string) => boolean | void,
  started?: () => void
): Promise<UploadedFile[]> {
  const front = list.find((item) => item.isFront === 'font');
  const back = list.find((item) => item.isFront === 'back');
  if (!front || !back || !list.every((item) => item.needRecognition === true)) return list;
  started?.();
  await withLoading(async () => {
    let card: ReturnType<typeof parseIdCardReply> = null;
    try {
      card = parseIdCardReply(await apiService.identityRecognition.idcard_recognition(front.imgbase64 ?? '', back.imgbase64 ?? ''));
    } catch (err) {
      console.error('身份证识别失败:', err);
    }
    if (!card) {
      toast.error(RECOGNITION_FAILED);
      return;
    }
    if (fill(card.name, card.idNumber) === false) return;
    // Only the pair that was read: a side replaced meanwhile waits for its own turn.
    front.needRecognition = false;
    back.needRecognition = false;
    toast.show('身份证识别成功');
  });
  return list;
}

// The newest reading started for each pair of fields of a record: an older reading
// that ends after it describes sides no longer shown, and must not overwrite it.
const newestReading = new WeakMap<object, Map<PropertyKey, number>>();
let readings = 0;

/**
 * Reads the card pair of a form's list into two of its fields. The list is the one the
 * form holds (bound), so a reading that ends later never puts an older list back.
 */
export function fillFromIdCard<R extends object>(record: R, list: UploadedFile[] | undefined, nameKey: keyof R, idKey: keyof R): void {
  const newest = newestReading.get(record) ?? new Map<PropertyKey, number>();
  newestReading.set(record, newest);
  let reading = 0;
  void recognizeIdCard(
    list ?? [],
    (name, id) => {
      if (newest.get(nameKey) !== reading) return false;
      record[nameKey] = name as R[keyof R];
      record[idKey] = id as R[keyof R];
      return true;
    },
    () => newest.set(nameKey, (reading = ++readings))
  );
}
