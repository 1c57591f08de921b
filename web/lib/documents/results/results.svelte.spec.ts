import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '$lib/webshell/ipc';
import { achievementAuditDao } from '$lib/data/daos';
import { FormRecordDAO } from '$lib/data/daos/formRecordDaos';
import { all, buttonNamed, click, closeDatabases, FakeShell, freshDatabases, show, text, toastsShown, unmountAll, until, userWith } from '$lib/workspace/testing';
import ResultsSection from './ResultsSection.svelte';
import { openAuditRecord, saveAuditRecord } from './auditRecord';
import { confirmAuditItem, putAuditItem, REJECT_WITHOUT_REASON, RESULT_TABS, tabStatuses, tabsToCreate, type AuditItem } from './resultTabs';

vi.setConfig({ testTimeout: 60_000 });
vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

const labels = RESULT_TABS.map((t) => t.label);

describe('audit rules', () => {
  it.each([
    ['an approval drops a reason typed earlier', { status: 0, notes: '旧理由' }, { item: { title: '宗地图', status: 0, notes: '' } }],
    ['a rejection keeps its reason', { status: 1, notes: '四至不符' }, { item: { title: '宗地图', status: 1, notes: '四至不符' } }],
    ['a rejection without a reason is refused', { status: 1, notes: '  ' }, { error: REJECT_WITHOUT_REASON }],
    ['no choice is stored without a status', { status: '', notes: '' }, { item: { title: '宗地图', status: '', notes: '' } }],
  ] as const)('%s', (_, item, expected) => {
    expect(confirmAuditItem({ title: '', ...item } as AuditItem, '宗地图')).toEqual(expected);
  });

  it('keeps one item per title, the later one, in first-audit order', () => {
    let list: AuditItem[] = [];
    list = putAuditItem(list, { title: '宗地图', status: 1, notes: 'a' });
    list = putAuditItem(list, { title: '界址点成果表', status: 0, notes: '' });
    list = putAuditItem(list, { title: '宗地图', status: 0, notes: '' });
    expect(list).toEqual([
      { title: '宗地图', status: 0, notes: '' },
      { title: '界址点成果表', status: 0, notes: '' },
    ]);
  });

  it('marks each tab with its item, unaudited ones 0, an unchosen one unmarked', () => {
    const statuses = tabStatuses(labels, [{ title: '宗地图', status: 1, notes: 'x' }, { title: '界址说明表', status: '', notes: '' }]);
    expect(statuses[1]).toBe(1);
    expect(statuses[4]).toBe('');
    expect(statuses.filter((s) => s === 0)).toHaveLength(8);
  });

  it.each([
    [0, [0, 1]],
    [5, [4, 5, 6]],
    [9, [8, 9]],
  ])('activating tab %s creates %j', (index, expected) => expect(tabsToCreate(index, 10)).toEqual(expected));
});

describe('the results section', () => {
  let projectId: string;
  let n = 0;
  beforeEach(async () => {
    const shell = new FakeShell();
    vi.mocked(invoke).mockImplementation(shell.handle as never);
    projectId = 'project_r' + ++n;
  });
  afterEach(async () => {
    unmountAll();
    await closeDatabases();
  });

  const created = () => all('[data-panel]').filter((p) => p.dataset.created === 'true').map((p) => p.dataset.panel);
  const openSection = async (role: string) => {
    await freshDatabases(userWith(role));
    show(ResultsSection, { projectId, userInfo: userWith(role) });
    await until(() => all('[role="tab"]').length === 10);
  };

  it('creates pages lazily and keeps them', async () => {
    await openSection('审核员');
    expect(all('[role="tab"]').map((t) => t.textContent!.trim())).toEqual(labels);
    expect(created()).toEqual(['项目位置图', '宗地图']);
    expect(text()).toContain('内容未加载');
    all<HTMLButtonElement>('[data-tab="界址点成果表"]')[0].click();
    await until(() => created().length === 5);
    expect(created()).toEqual(['项目位置图', '宗地图', '界址说明表', '界址点成果表', '调查审核表']);
    expect(document.querySelector('[data-testid="audit-notice"]')).toBeNull();
  });

  it('logs a missing print function', async () => {
    await openSection('审核员');
    all<HTMLButtonElement>('[data-tab="界址点成果表"]')[0].click();
    await until(() => document.querySelector('[data-page="BoundaryPointTablePage"]'));
    click('打印');
    expect(vi.mocked(console.log).mock.calls.some((c) => c[0] === 'handlePrint 方法不存在')).toBe(true);
  });

  it('a reviewer rejects with a reason, the record is created, and a reopened section shows it', async () => {
    await openSection('审核员');
    all<HTMLButtonElement>('[data-tab="宗地图"]')[0].click();
    click('审核');
    expect(text()).toContain('宗地图 审核意见');
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    document.querySelector<HTMLInputElement>('input[name="type"][value="1"]')!.click();
    await until(() => document.querySelector('[data-testid="audit-notes"]'));
    click('确定');
    expect(alert).toHaveBeenCalledWith('请输入驳回原因');
    const notes = document.querySelector<HTMLTextAreaElement>('[data-testid="audit-notes"]')!;
    notes.value = '四至与图不符';
    notes.dispatchEvent(new Event('input'));
    click('确定');
    await until(async () => (await achievementAuditDao.getAchievementDataByProjectId(projectId)).length === 1);
    await until(() => document.querySelector('[data-tab="宗地图"]')?.getAttribute('data-rejected') === 'true');
    expect(document.querySelector('[data-testid="audit-notice"]')!.textContent).toContain('四至与图不符');

    // Approving the same tab replaces the item.
    click('审核');
    document.querySelector<HTMLInputElement>('input[name="type"][value="0"]')!.click();
    click('确定');
    await until(() => document.querySelector('[data-tab="宗地图"]')?.getAttribute('data-rejected') === 'false');
    const [stored] = (await achievementAuditDao.getAchievementDataByProjectId(projectId)) as unknown as { auditList: AuditItem[]; auditor: string }[];
    expect(stored.auditor).toBe('u3');
    unmountAll();
    show(ResultsSection, { projectId, userInfo: userWith('组长') });
    await until(() => all('[role="tab"]').length === 10);
    await until(async () => ((await achievementAuditDao.getAchievementDataByProjectId(projectId))[0] as unknown as { auditList: AuditItem[] }).auditList[0]?.status === 0);
    expect(buttonNamed('审核')).toBeUndefined();
  });

  it('a user who is not a reviewer sees the notices and red tabs but no 审核', async () => {
    await freshDatabases(userWith('组长'));
    await achievementAuditDao.createAchievementData({ projectId, auditor: '李审', auditList: [{ title: '项目位置图', status: 1, notes: '比例尺不对' }] });
    show(ResultsSection, { projectId, userInfo: userWith('组长') });
    await until(() => all('[role="tab"]').length === 10);
    expect(buttonNamed('审核')).toBeUndefined();
    expect(document.querySelector('[data-tab="项目位置图"]')!.getAttribute('data-rejected')).toBe('true');
    expect(document.querySelector('[data-testid="audit-notice"]')!.textContent).toContain('比例尺不对');
  });

  it('a failed save is told to the user and the list keeps the change', async () => {
    await openSection('审核员');
    vi.spyOn(FormRecordDAO.prototype as unknown as { createRecord: () => Promise<unknown> }, 'createRecord').mockRejectedValue(new Error('disk full'));
    click('审核');
    document.querySelector<HTMLInputElement>('input[name="type"][value="0"]')!.click();
    click('确定');
    await until(() => toastsShown().includes('error:保存审核意见失败'));
    // The in-memory list keeps the approval.
    click('审核');
    expect(document.querySelector<HTMLInputElement>('input[name="type"][value="0"]')!.checked).toBe(true);
  });
});

describe('the audit record', () => {
  it('takes over a record made elsewhere before the first write', async () => {
    const records: Record<string, unknown>[] = [];
    const dao = {
      getAchievementDataByProjectId: async () => records.map((r) => ({ ...r })),
      createAchievementData: async (f: Record<string, unknown>) => void records.push({ ...f, _id: 'audit_p', _rev: '1' }),
      updateAchievementData: vi.fn(async (r: Record<string, unknown>) => void (records[0] = { ...r, _rev: '2' })),
    };
    const opened = await openAuditRecord(dao, 'p', '审核甲');
    expect(opened).toEqual({ projectId: 'p', auditor: '审核甲', auditList: [] });
    records.push({ _id: 'audit_p', _rev: '1', projectId: 'p', auditor: '审核乙', auditList: [] });
    const saved = await saveAuditRecord(dao, opened, [{ title: '宗地图', status: 0, notes: '' }]);
    expect(dao.updateAchievementData).toHaveBeenCalledTimes(1);
    expect(saved).toMatchObject({ _id: 'audit_p', _rev: '2', auditor: '审核乙' });
  });
});
