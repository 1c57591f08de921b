import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from '$lib/webshell/toast';

const api = vi.hoisted(() => ({ sendMsgCode: vi.fn(), registerLicense: vi.fn() }));
const to = vi.hoisted(() => vi.fn(async () => undefined));
vi.mock('$lib/data/api/apiService', () => ({ apiService: { register: api } }));
vi.mock('$lib/webshell/routes', () => ({ navigate: { to, back: vi.fn() }, ROUTES: { LOGIN: '/login' } }));
vi.mock('$lib/webshell/ImageUtils', () => ({
  ImageUtils: {
    compressAndToBase64: vi.fn(async () => ({ base64: 'data:image/png;base64,TElD' })),
    createPreviewUrl: () => 'blob:preview',
    revokePreviewUrl: vi.fn(),
  },
}));

import RegisterPhoneStep from './RegisterPhoneStep.svelte';
import { registerStore } from './registerStore';

const settle = async () => {
  for (let i = 0; i < 5; i++) await tick();
  await new Promise((r) => setTimeout(r, 0));
  flushSync();
};
const input = (name: string) => document.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
const type = (name: string, value: string) => {
  input(name).value = value;
  input(name).dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
};
const next = () => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === '下一步')!;
const messages = () => get(toast).map((t) => t.message);

async function ready(reply: object) {
  api.sendMsgCode.mockResolvedValue(reply);
  const c = mount(RegisterPhoneStep, { target: document.body, props: { onnext: vi.fn() } });
  type('phone', '13600000009');
  document.querySelector<HTMLButtonElement>('[data-testid="send-code"]')!.click();
  await settle();
  return c;
}

describe('RegisterPhoneStep', () => {
  beforeEach(() => {
    toast.clear();
    registerStore.reset();
    vi.clearAllMocks();
  });

  it('a registered number shows the notice, counts down all the same and keeps 下一步 off', async () => {
    const c = await ready({ registered: true });
    expect(messages()).toEqual(['该手机号已被注册']);
    expect(document.querySelector('[data-testid="send-code"]')!.textContent).toBe('60秒后重试');
    type('code', '12345');
    expect(next().disabled).toBe(true);
    unmount(c);
  });

  it('five characters enable 下一步; six enable it too but are refused', async () => {
    const c = await ready({ no: 77, registered: false });
    type('code', '1234');
    expect(next().disabled).toBe(true);
    type('code', '123456');
    expect(next().disabled).toBe(false);
    const file = new File(['x'], 'l.png', { type: 'image/png' });
    Object.defineProperty(input('licence'), 'files', { value: [file] });
    input('licence').dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    next().click();
    expect(messages().at(-1)).toBe('请输入正确的验证码');
    expect(api.registerLicense).not.toHaveBeenCalled();
    unmount(c);
  });

  it('a company known elsewhere goes on to activation with the code, number, phone and licence stored', async () => {
    const c = await ready({ no: 77, registered: false });
    api.registerLicense.mockRejectedValue({ message: 'x', response: { status: 409, data: { code: 2, Name: '云南森图林业调查规划有限公司', RegNum: '91530000MA6P8N4T2D', Person: '周建国' } } });
    type('code', '54321');
    next().click();
    expect(messages().at(-1)).toBe('请上传营业执照');
    const file = new File(['x'], 'l.png', { type: 'image/png' });
    Object.defineProperty(input('licence'), 'files', { value: [file] });
    input('licence').dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    next().click();
    await settle();
    expect(api.registerLicense).toHaveBeenCalledWith('54321', 'data:image/png;base64,TElD', '77');
    expect(messages().at(-1)).toBe('该企业已在其他平台注册，请开通');
    expect(to).toHaveBeenCalledWith('/register/openLogin');
    expect(get(registerStore)).toMatchObject({ msgCode: '54321', msgNo: '77', phone: '13600000009', businessLicenseData: { Name: '云南森图林业调查规划有限公司', RegNum: '91530000MA6P8N4T2D' } });
    unmount(c);
  });
});
