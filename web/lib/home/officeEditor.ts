// The online office editor as the template tab uses it. Its script module comes from
// a setting (a stand-in on the static host by default) and its token from the back end.
import { OFFICE_EDITOR_APP_ID, OFFICE_EDITOR_SDK_URL } from '$lib/webshell/settings';
import { apiService } from '$lib/data/api/apiService';

export interface OfficeEditor {
  ready(): Promise<unknown>;
  /** Present once the document is open. */
  Application?: { ActiveDocument: { Selection: { InsertAfter(text: string): unknown } } };
  destroy?(): unknown;
}

export interface OfficeSdk {
  OfficeType: { Writer: string };
  init(options: { officeType: string; appId: string; token: string; fileId: string; mount: HTMLElement }): OfficeEditor;
}

declare global {
  interface Window {
    WebOfficeSDK?: OfficeSdk;
  }
}

/** The marks the drawer offers: the k-th is the digit k written k times. */
export const INSERTION_MARKS = [1, 2, 3, 4, 5].map((k) => String(k).repeat(k));

export async function loadOfficeSdk(url = OFFICE_EDITOR_SDK_URL): Promise<OfficeSdk> {
  const module = (await import(/* @vite-ignore */ url)) as { default?: OfficeSdk; WebOfficeSDK?: OfficeSdk };
  // A module's default export, or a script that sets the global.
  const sdk = module.default ?? module.WebOfficeSDK ?? window.WebOfficeSDK;
  if (!sdk || typeof sdk.init !== 'function') throw new Error('在线编辑器脚本无效: ' + url);
  return sdk;
}

/** Opens the template document in `mount` and resolves once it is ready. */
export async function openTemplateEditor(mount: HTMLElement, load: () => Promise<OfficeSdk> = () => loadOfficeSdk()): Promise<OfficeEditor> {
  const [sdk, reply] = await Promise.all([load(), apiService.office.getToken() as Promise<{ data?: { token?: string; fileId?: string } }>]);
  const token = reply?.data?.token;
  const fileId = reply?.data?.fileId;
  if (!token || !fileId) throw new Error('没有取得在线编辑器的令牌');
  const editor = sdk.init({ officeType: sdk.OfficeType.Writer, appId: OFFICE_EDITOR_APP_ID, token, fileId: String(fileId), mount });
  await editor.ready();
  return editor;
}

/** Inserts the mark after the selection; nothing happens without an open document. */
export function insertMark(editor: OfficeEditor | null, mark: string): void {
  const selection = editor?.Application?.ActiveDocument?.Selection;
  if (selection) void Promise.resolve(selection.InsertAfter(mark)).catch((err) => console.error('插入标记失败:', err));
}
