// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Countdown, QrPoller, filterCode, filterPhone, qrPollDecision, systemAdminAccess, withAdminAccess } from './login';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the sign-in inputs', () => {
  it.each([
    ['13a8b0000000123', '13800000001'],
    ['１３8', '8'],
  ])('phone %s keeps %s', (typed, kept) => expect(filterPhone(typed)).toBe(kept));

  it('drops letters from the code and refuses a sixth digit', () => {
    expect(filterCode('1a2b3', '')).toBe('123');
    expect(filterCode('123456', '12345')).toBe('12345');
  });

  it.each([-100, '-100'])('gives accessId %j the administrator access', (accessId) => {
    expect(withAdminAccess({ accessId, access: { name: '调查员', power: {} } }).access).toBe(systemAdminAccess);
  });
});

describe('the resend countdown', () => {
  it('counts 60 down to 0 and frees the button after 61 seconds; a second start sends nothing', () => {
    const c = new Countdown();
    expect(c.start()).toBe(true);
    expect(c.start()).toBe(false);
    vi.advanceTimersByTime(60_000);
    expect(c).toMatchObject({ counting: true, seconds: 0 });
    vi.advanceTimersByTime(1000);
    expect(c.counting).toBe(false);
    expect(c.start()).toBe(true);
  });

  it('ending at zero (registration) frees the button after 60 seconds', () => {
    const c = new Countdown(undefined, true);
    c.start();
    vi.advanceTimersByTime(59_000);
    expect(c).toMatchObject({ counting: true, seconds: 1 });
    vi.advanceTimersByTime(1000);
    expect(c).toMatchObject({ counting: false, seconds: 0 });
    expect(c.start()).toBe(true);
  });
});

describe('the QR poll', () => {
  const failure = (code: unknown) => ({ failure: { response: { data: { code } } } });
  it.each([
    [{ reply: { token: 't' } }, 'signIn'],
    [{ reply: {} }, 'keepPolling'],
    [failure(-1), 'renew'],
    [failure(-2), 'renew'],
    [failure(0), 'keepPolling'],
    [failure(2), 'keepPolling'],
    [failure(5), 'stop'],
    [{ failure: { message: '网络连接失败，请检查网络设置' } }, 'stop'],
  ])('%j → %s', (outcome, decision) => expect(qrPollDecision(outcome as never)).toBe(decision));

  it('keeps exactly one interval across tab switches', () => {
    const tick = vi.fn();
    const poller = new QrPoller(tick);
    poller.start(); // 微信登录
    poller.stop(); // 手机登录
    poller.start(); // 微信登录 again
    poller.start();
    vi.advanceTimersByTime(3500 * 2);
    expect(tick).toHaveBeenCalledTimes(2);
  });
});
