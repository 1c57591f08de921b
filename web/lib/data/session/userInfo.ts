export interface PermissionFlags {
  read: boolean;
  modify: boolean;
  add: boolean;
  del: boolean;
}

export type PowerMap = Record<string, PermissionFlags>;

export interface UserInfo {
  uid: number;
  nickname: string;
  face: string;
  phone: string;
  companyId: number;
  accessId: number;
  access: { name: string; power: PowerMap | string };
  /** The company name printed under the result documents; may be missing. */
  company?: string;
  [key: string]: unknown;
}

export const SYSTEM_ADMIN_ACCESS_ID = -100;
