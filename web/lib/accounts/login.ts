// What the sign-in page decides, apart from how it looks.
import type { PowerMap } from '$lib/data/session/userInfo';

export const SYSTEM_ADMIN_ACCESS_ID = -100;
export const REQUEST_NUMBER_PLACEHOLDER = 'sdfds';
export const QR_POLL_MS = 3500;
export const RESEND_SECONDS = 60;

const MODULES = ['项目', '花名册', '部门管理', '权限组', '模板'];

export const systemAdminAccess: { name: string; power: PowerMap } = {
  name: '系统管理员',
  power: Object.fromEntries(MODULES.map((m) => [m, { read: true, modify: true, add: true, del: true }])),
};

export const digitsOnly = (text: string, max: number) => text.replace(/\D/g, '').slice(0, max);

// Phone: digits, cut to 11. Code: digits; a value longer than 5 is not taken.
export const filterPhone = (text: string) => digitsOnly(text, 11);
export function filterCode(text: string, previous: string): string {
  const digits = text.replace(/\D/g, '');
  return digits.length > 5 ? previous : digits;
}

// accessId is compared loosely: -100 and "-100" both mark the administrator.
export function withAdminAccess<T extends { accessId?: unknown; access?: unknown }>(reply: T): T {
  // eslint-disable-next-line eqeqeq
  return reply.accessId == SYSTEM_ADMIN_ACCESS_ID ? { ...reply, access: systemAdminAccess } : reply;
}

export type QrPollDecision = 'signIn' | 'renew' | 'keepPolling' | 'stop';

// What one QR status answer means.
export function qrPollDecision(outcome: { reply: { token?: string } | undefined } | { failure: unknown }): QrPollDecision {
  if ('reply' in outcome) return outcome.reply?.token ? 'signIn' : 'keepPolling';
  const code = ((outcome as { failure: unknown }).failure as { response?: { data?: { code?: unknown } } })?.response?.data?.code;
  if (code === -1 || code === -2) return 'renew';
  if (code === 0 || code === 2) return 'keepPolling';
  return 'stop';
}

// The resend countdown: 60 down to 0. The sign-in button is usable again at the first
// tick that finds 0 (after 61 s); with `endAtZero` (registration) at the tick that reaches it (60 s).
export class Countdown {
  counting = false;
  seconds = 0;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private onTick: (c: Countdown) => void = () => undefined,
    private endAtZero = false,
  ) {}

  start(): boolean {
    if (this.counting) return false;
    this.counting = true;
    this.seconds = RESEND_SECONDS;
    this.onTick(this);
    this.timer = setInterval(() => {
      if (this.seconds > 0) {
        this.seconds--;
        if (this.endAtZero && this.seconds === 0) this.stop();
      } else this.stop();
      this.onTick(this);
    }, 1000);
    return true;
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.counting = false;
  }
}

// One polling interval at most, whatever the tab switching.
export class QrPoller {
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(private tick: () => void) {}

  start(): void {
    this.stop();
    this.timer = setInterval(this.tick, QR_POLL_MS);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  get running(): boolean {
    return this.timer !== null;
  }
}
