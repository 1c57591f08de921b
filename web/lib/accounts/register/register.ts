// What the registration wizard and the activation page decide, apart from how they look.
import type { BusinessLicenseInfo } from './registerStore';

export const registerSteps = ['手机注册及上传营业执照', '法人身份证认证', '核对公司信息', '注册成功'];
export const openAssistantSteps = ['手机注册及上传营业执照', '开通Ardevin', '完成'];

export const KNOWN_COMPANY_NOTICE = '该企业已在其他平台注册，请开通';
export const OPEN_LOGIN_ROUTE = '/register/openLogin';

/** 下一步 of step 1: more than four characters typed and the number not reported as registered. */
export const phoneStepEnabled = (code: string, registered: boolean) => code.length > 4 && !registered;

/** A step that is current or done has the green mark. */
export const stepDone = (index: number, current: number) => index <= current;

/** 返回: the browser's history on the page's first step, else the previous step. */
export const backTarget = (current: number, first: number): 'history' | number => (current <= first ? 'history' : current - 1);

export const nextStep = (current: number, count: number) => Math.min(current + 1, count - 1);

/** The licence of a company the maker's other platforms know: the rejection's body carries code 2. */
export function knownCompanyLicence(failure: unknown): BusinessLicenseInfo | null {
  const body = (failure as { response?: { data?: unknown } } | null)?.response?.data as (Partial<BusinessLicenseInfo> & { code?: unknown }) | undefined;
  if (!body || typeof body !== 'object' || body.code !== 2) return null;
  const text = (k: keyof BusinessLicenseInfo) => (typeof body[k] === 'string' ? (body[k] as string) : '');
  return {
    Name: text('Name'),
    RegNum: text('RegNum'),
    SetDate: text('SetDate'),
    Period: text('Period'),
    Capital: text('Capital'),
    Person: text('Person'),
    Address: text('Address'),
    Business: text('Business'),
  };
}

/** The company step submits only when the card's name is the licence's legal person, to the character. */
export const namesMatch = (cardName: string | undefined, person: string | undefined) => (cardName ?? '') === (person ?? '');

export { failureMessage as failureText } from '../orgList';
