import { flushSync, mount, unmount } from 'svelte';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { apiService } from '$lib/data/api/apiService';

vi.mock('$lib/data/api/apiService', () => ({
  apiService: {
    file: { upload_file: vi.fn(async () => true) },
    feedback: { getFeedbackList: vi.fn(), addFeedback: vi.fn(async () => ({ code: 1 })) }
  }
}));
vi.mock('$lib/data/session/authManager', () => ({ authManager: { getUserInfo: async () => ({ uid: 7 }) } }));

const { prepareAttachments, feedbackRecord } = await import('./feedback');
const { default: FeedbackDialog } = await import('./FeedbackDialog.svelte');
const { default: UserMenu } = await import('./UserMenu.svelte');
const { toast } = await import('$lib/webshell/toast');
const { get } = await import('svelte/store');

const OSS = 'http://127.0.0.1:17300/oss/';
const MB = 1024 * 1024;

// A file of the given type that claims the given size (without holding it).
function file(name: string, type: string, size = 16, text = 'hello') {
  const f = new File([text], name, { type });
  Object.defineProperty(f, 'size', { value: size });
  return f;
}

const compress = vi.fn(async () => ({ base64: 'data:image/jpeg;base64,SlBFRw==', file: new Blob() }));

beforeEach(() => {
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  vi.mocked(apiService.feedback.getFeedbackList).mockResolvedValue({ code: 1, data: [] });
});

describe('feedback attachments', () => {
  it('skips files over 20 MB and of other types, compresses images, and names every object by user and UTC date', async () => {
    const picked = [
      file('big.pdf', 'application/pdf', 25 * MB),
      file('notes.txt', 'text/plain', 1 * MB),
      file('photo.png', 'image/png', 2 * MB),
      file('a.pdf', 'application/pdf', 20 * MB, 'PDF!')
    ];
    const files = await prepareAttachments(picked, 7, '2025-03-01', compress);
    expect(console.warn).toHaveBeenCalledWith('文件 big.pdf 超过20MB，无法上传。');
    expect(compress).toHaveBeenCalledTimes(1);
    expect(files).toEqual([
      { fileName: 'photo.png', type: 'image/png', fileUrl: 'varnel/7/2025-03-01/photo.png', date: '2025-03-01', content: 'SlBFRw==' },
      { fileName: 'a.pdf', type: 'application/pdf', fileUrl: 'varnel/7/2025-03-01/a.pdf', date: '2025-03-01', content: btoa('PDF!') }
    ]);
  });

  it('sends each attachment as its name and the object store address of its object', async () => {
    const files = await prepareAttachments([file('a.pdf', 'application/pdf')], 7, '2025-03-01');
    expect(feedbackRecord('卡顿', '138', files)).toEqual({
      feedback: '卡顿',
      contact: '138',
      attachment: [{ name: 'a.pdf', url: OSS + 'varnel/7/2025-03-01/a.pdf' }]
    });
    expect(feedbackRecord('卡顿', '', [])).toEqual({ feedback: '卡顿', contact: '' });
  });
});

describe('FeedbackDialog', () => {
  const portalEl = () => document.getElementById('portal')!;
  const byText = (text: string) => [...portalEl().querySelectorAll<HTMLElement>('button')].find((b) => b.textContent!.trim() === text)!;
  const settle = async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
    flushSync();
  };
  const type = (selector: string, value: string) => {
    const el = portalEl().querySelector<HTMLInputElement | HTMLTextAreaElement>(selector)!;
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };

  it('refuses blank feedback with its message, which typing clears; nothing is sent', async () => {
    const onsubmit = vi.fn();
    const props = $state({ show: true, onsubmit });
    const c = mount(FeedbackDialog, { target: document.body, props });
    await settle();
    type('textarea', '   \n ');
    byText('提交').click();
    await settle();
    expect(portalEl().textContent).toContain('请填写反馈内容');
    expect(onsubmit).not.toHaveBeenCalled();
    expect(apiService.file.upload_file).not.toHaveBeenCalled();
    type('textarea', '地图');
    expect(portalEl().textContent).not.toContain('请填写反馈内容');
    expect(props.show).toBe(true);
    unmount(c);
  });

  it('uploads the chosen files, submits the record and closes', async () => {
    const onsubmit = vi.fn();
    const props = $state({ show: true, onsubmit });
    const c = mount(FeedbackDialog, { target: document.body, props });
    await settle();
    type('textarea', '导出失败');
    type('input[name="contact"]', '13800000003');
    const input = portalEl().querySelector<HTMLInputElement>('input[type="file"]')!;
    Object.defineProperty(input, 'files', { value: [file('a.pdf', 'application/pdf', 16, 'PDF!')], configurable: true });
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(portalEl().querySelector('[data-testid="chosen-files"]')!.textContent).toContain('a.pdf');
    byText('提交').click();
    await settle();
    const objectName = vi.mocked(apiService.file.upload_file).mock.calls[0][0];
    expect(objectName).toMatch(/^varnel\/7\/\d{4}-\d{2}-\d{2}\/a\.pdf$/);
    expect(apiService.file.upload_file).toHaveBeenCalledWith(objectName, btoa('PDF!'));
    expect(onsubmit).toHaveBeenCalledWith({
      formData: { feedback: '导出失败', contact: '13800000003', attachment: [{ name: 'a.pdf', url: OSS + objectName }] }
    });
    expect(props.show).toBe(false);
    unmount(c);
  });

  it('lists earlier feedback with its attachments and the reply, or says there is none', async () => {
    vi.mocked(apiService.feedback.getFeedbackList).mockResolvedValue({
      code: 1,
      data: [
        { feedback: '第一条', contact: '', reply: '已修复', attachment: [{ name: 'a.pdf', url: OSS + 'varnel/7/2025-03-01/a.pdf' }] },
        { feedback: '第二条', contact: '', attachment: [{ name: 'x', url: 'javascript:alert(1)' }] }
      ]
    });
    const c = mount(FeedbackDialog, { target: document.body, props: { show: true } });
    await settle();
    byText('反馈记录').click();
    flushSync();
    const records = portalEl().querySelector('[data-testid="feedback-records"]')!;
    expect(records.textContent).toContain('反馈内容：第一条');
    expect(records.textContent).toContain('反馈回复：已修复');
    const links = [...records.querySelectorAll('a')];
    expect(links.map((a) => [a.textContent, a.getAttribute('href'), a.target])).toEqual([
      ['a.pdf', OSS + 'varnel/7/2025-03-01/a.pdf', '_blank'],
      ['x', null, '_blank']
    ]);
    unmount(c);

    vi.mocked(apiService.feedback.getFeedbackList).mockRejectedValue(new Error('offline'));
    const again = mount(FeedbackDialog, { target: document.body, props: { show: true } });
    await settle();
    byText('反馈记录').click();
    flushSync();
    expect(portalEl().textContent).toContain('暂无反馈内容。');
    unmount(again);
  });
});

describe('sending feedback from the user menu', () => {
  it.each([
    ['is accepted', async () => ({ code: 1 }), []],
    ['fails', async () => Promise.reject({ message: '网络连接失败，请检查网络设置' }), ['反馈提交失败']]
  ])('tells the user only when the POST %s', async (_, answer, toasts) => {
    toast.clear();
    vi.mocked(apiService.feedback.addFeedback).mockImplementation(answer);
    const c = mount(UserMenu, { target: document.body, props: { show: true } });
    flushSync();
    const click = (text: string) =>
      [...document.querySelectorAll<HTMLElement>('#portal button')].find((b) => b.textContent!.trim() === text)!.click();
    click('意见反馈');
    flushSync();
    const area = document.querySelector<HTMLTextAreaElement>('#portal textarea')!;
    area.value = '很好用';
    area.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    click('提交');
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
    expect(apiService.feedback.addFeedback).toHaveBeenCalledWith({ feedback: '很好用', contact: '' });
    expect(get(toast).map((t) => t.message)).toEqual(toasts);
    unmount(c);
  });
});
