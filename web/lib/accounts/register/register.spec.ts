import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { backTarget, knownCompanyLicence, namesMatch, nextStep, phoneStepEnabled, stepDone } from './register';
import { registerStore } from './registerStore';

describe('the wizard\'s enable rules', () => {
  it.each([
    ['', false, false],
    ['1234', false, false],
    ['12345', false, true],
    ['123456', false, true],
    ['12345', true, false],
  ])('code %j, registered %s → 下一步 %s', (code, registered, enabled) => expect(phoneStepEnabled(code, registered)).toBe(enabled));

  it('the card name must equal the legal person to the character', () => {
    expect(namesMatch('周建国', '周建国')).toBe(true);
    expect(namesMatch('周建国 ', '周建国')).toBe(false);
    expect(namesMatch(undefined, '周建国')).toBe(false);
  });

  it('steps: marks, 返回 and 下一步', () => {
    expect([0, 1, 2, 3].map((i) => stepDone(i, 1))).toEqual([true, true, false, false]);
    expect(backTarget(0, 0)).toBe('history');
    expect(backTarget(2, 0)).toBe(1);
    expect(backTarget(1, 1)).toBe('history');
    expect(nextStep(3, 4)).toBe(3);
  });
});

describe('a company the other platforms know', () => {
  it('is the rejection whose body carries code 2, with the licence', () => {
    const failure = { message: 'x', response: { status: 409, data: { code: 2, msg: 'm', Name: '云南森图林业调查规划有限公司', RegNum: '91530000MA6P8N4T2D', Person: '周建国' } } };
    expect(knownCompanyLicence(failure)).toMatchObject({ Name: '云南森图林业调查规划有限公司', RegNum: '91530000MA6P8N4T2D', Person: '周建国', Address: '' });
  });

  it.each([
    ['a network failure', { message: '网络连接失败' }],
    ['another refusal', { response: { data: { code: -1, msg: '该企业已注册' } } }],
    ['nothing', null],
  ])('is not %s', (_, failure) => expect(knownCompanyLicence(failure)).toBeNull());
});

describe('registerStore', () => {
  it('each setter replaces the value with its fields changed', () => {
    const before = get(registerStore);
    registerStore.setAuthInfo('12345', '99', '13800000009');
    const after = get(registerStore);
    expect(after).not.toBe(before);
    expect(after).toMatchObject({ msgCode: '12345', msgNo: '99', phone: '13800000009', step: 0 });
    registerStore.reset();
    expect(get(registerStore).msgCode).toBe('');
  });
});
