import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { apiService } from '$lib/data/api/apiService';
import { toast } from '$lib/webshell/toast';
import type { OfficeSdk } from './officeEditor';

vi.mock('$lib/data/api/apiService', () => ({ apiService: { office: { getToken: vi.fn() } } }));

const { default: TemplateTab } = await import('./TemplateTab.svelte');
const { INSERTION_MARKS } = await import('./officeEditor');

// An editor that writes into its mount and records what it was given.
function fakeSdk({ fails = false } = {}) {
  const inits: Record<string, unknown>[] = [];
  const destroyed: number[] = [];
  const sdk: OfficeSdk = {
    OfficeType: { Writer: 'w' },
    init(options) {
      inits.push(options);
      const n = inits.length;
      const page = document.createElement('p');
      options.mount.replaceChildren(page);
      const editor = {
        Application: undefined as undefined | { ActiveDocument: { Selection: { InsertAfter(text: string): void } } },
        async ready() {
          if (fails) throw new Error('editor down');
          editor.Application = { ActiveDocument: { Selection: { InsertAfter: (text) => page.append(text) } } };
        },
        destroy: () => destroyed.push(n)
      };
      return editor;
    }
  };
  return { sdk, inits, destroyed, load: async () => sdk };
}

const button = (text: string) => [...document.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent!.trim() === text)!;
const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
};

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  toast.clear();
  vi.mocked(apiService.office.getToken).mockResolvedValue({ code: 1, data: { token: 'per-user-token', fileId: '8' } });
});

describe('TemplateTab', () => {
  it('shows the four new-template cards and 暂无模板 in every category', () => {
    const c = mount(TemplateTab, { target: document.body, props: { userInfo: null } });
    flushSync();
    expect(document.querySelector('h2')!.textContent).toBe('模板');
    for (const label of ['不动产登记申请书', '地籍调查报告', '宗地基本信息表', '授权委托书']) {
      const tab = [...document.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent === label)!;
      tab.click();
      flushSync();
      expect(tab.getAttribute('aria-selected')).toBe('true');
      expect(document.querySelector('[data-testid="template-list"]')!.textContent).toContain('暂无模板');
    }
    unmount(c);
  });

  it('opens the editor with the back end token, inserts marks, and opens a new editor after 返回', async () => {
    const fake = fakeSdk();
    const c = mount(TemplateTab, { target: document.body, props: { userInfo: null, loadSdk: fake.load } });
    flushSync();
    // The other three cards do nothing.
    button('地籍调查报告').click();
    flushSync();
    expect(document.querySelector('[data-testid="template-editor"]')).toBeNull();

    document.querySelector<HTMLElement>('[data-testid="template-tab"] button')!.click();
    await settle();
    expect(fake.inits).toHaveLength(1);
    expect(fake.inits[0]).toMatchObject({ officeType: 'w', token: 'per-user-token', fileId: '8', appId: '' });
    expect((fake.inits[0].mount as HTMLElement).id).toBe('container');
    const marks = [...document.querySelectorAll('[data-testid="insertion-marks"] button')].map((b) => b.textContent!.trim());
    expect(marks).toEqual(['1', '22', '333', '4444', '55555']);
    expect(marks).toEqual(INSERTION_MARKS);
    button('333').click();
    button('1').click();
    expect(document.getElementById('container')!.textContent).toBe('3331');

    button('返回').click();
    flushSync();
    expect(fake.destroyed).toEqual([1]);
    expect(document.querySelector('[data-testid="template-tab"]')).not.toBeNull();
    document.querySelector<HTMLElement>('[data-testid="template-tab"] button')!.click();
    await settle();
    expect(fake.inits).toHaveLength(2);
    expect(document.getElementById('container')!.textContent).toBe('');
    unmount(c);
  });

  it.each([
    ['the editor fails to start', () => fakeSdk({ fails: true }), undefined],
    ['the back end gives no token', () => fakeSdk(), { code: -1, msg: '未登录' }]
  ])('when %s the area stays empty, the marks do nothing and the user is told', async (_, make, reply) => {
    if (reply) vi.mocked(apiService.office.getToken).mockResolvedValue(reply);
    const fake = make();
    const c = mount(TemplateTab, { target: document.body, props: { userInfo: null, loadSdk: fake.load } });
    flushSync();
    document.querySelector<HTMLElement>('[data-testid="template-tab"] button')!.click();
    await settle();
    button('22').click();
    expect(document.getElementById('container')!.textContent).toBe('');
    expect(get(toast).map((t) => t.message)).toEqual(['模板编辑器加载失败']);
    unmount(c);
  });
});
