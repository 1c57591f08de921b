import { callCommand } from '../api/commands';

export interface DeviceInfo {
  uuid: string;
  hostname: string;
  os_type: string;
  version?: string;
  build_number?: string;
}

export const validators = {
  validatePhone(phone: string): string {
    if (!phone) return '请输入手机号';
    return /^1[3-9]\d{9}$/.test(phone) ? '' : '请输入正确的手机号';
  },
  validateMsgCode(code: string): string {
    if (!code) return '请输入验证码';
    return /^\d{5}$/.test(code) ? '' : '请输入正确的验证码';
  },
  getDeviceInfo,
};

export function getDeviceInfo(): Promise<DeviceInfo> {
  return callCommand<DeviceInfo>('get_device_info');
}
