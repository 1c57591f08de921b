// Shared by the roster, department and permission-group tabs.
import type { UserInfo } from '$lib/data/session/userInfo';
import { toast } from '$lib/webshell/toast';

/** What the home page gives each organisation tab. */
export interface OrgTabProps {
  userInfo: UserInfo | null | undefined;
  isHeaderWhite?: boolean;
  onchangeuserinfo?: () => void;
}

export const failureMessage = (err: unknown) => (err as { message?: string } | null)?.message ?? String(err);

/** A list reply's `data`, or null after showing `prefix` + the failure's message. */
export async function loadList<T>(call: () => Promise<unknown>, prefix = '获取列表'): Promise<T[] | null> {
  try {
    const reply = (await call()) as { data?: unknown };
    return Array.isArray(reply?.data) ? (reply.data as T[]) : [];
  } catch (err) {
    toast.error(prefix + failureMessage(err));
    return null;
  }
}

/** Runs a request; on failure shows `prefix` + the failure's message and answers false. */
export async function attempt(call: () => Promise<unknown>, prefix = ''): Promise<{ ok: true; reply: any } | { ok: false }> {
  try {
    return { ok: true, reply: await call() };
  } catch (err) {
    toast.error(prefix + failureMessage(err));
    return { ok: false };
  }
}

// The pointer's place of a row menu: left edge 100 px left of the button, top at its bottom.
export function menuPlace(event: Event, leftShift = 100): { x: number; y: number } {
  const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
  return { x: rect.left - leftShift, y: rect.bottom };
}
