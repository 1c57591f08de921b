// What the registration steps hand on to each other.
import { writable } from 'svelte/store';

export interface BusinessLicenseInfo {
  code?: number;
  Name: string;
  RegNum: string;
  SetDate: string;
  Period: string;
  Capital: string;
  Person: string;
  Address: string;
  Business: string;
}

export interface IdCardInfo {
  code?: number;
  Name: string;
  [key: string]: unknown;
}

export interface RegisterState {
  msgCode: string;
  msgNo: string;
  phone: string;
  step: number;
  businessLicenseData?: BusinessLicenseInfo;
  idCardData?: IdCardInfo;
  companyData?: unknown;
}

const initial = (): RegisterState => ({ msgCode: '', msgNo: '', phone: '', step: 0 });

function createRegisterStore() {
  const { subscribe, update, set } = writable<RegisterState>(initial());
  return {
    subscribe,
    setAuthInfo: (msgCode: string, msgNo: string, phone: string) => update((s) => ({ ...s, msgCode, msgNo, phone })),
    setBusinessLicense: (businessLicenseData: BusinessLicenseInfo) => update((s) => ({ ...s, businessLicenseData })),
    setIdCard: (idCardData: IdCardInfo) => update((s) => ({ ...s, idCardData })),
    setCompanyInfo: (companyData: unknown) => update((s) => ({ ...s, companyData })),
    reset: () => set(initial()),
  };
}

export const registerStore = createRegisterStore();
