import 'fake-indexeddb/auto';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { describe, expect, it, vi } from 'vitest';
import { forestInvestigateDao, grassInvestigateDao, projectGeoJsonDao } from '$lib/data/daos';
import { authManager } from '$lib/data/session/authManager';
import { proveData, resetProveData } from '$lib/workspace/proveData';
import { all, buttonNamed, choose, click, freshEachCase, show, text, typeIn, unmountAll, until, userWith } from '$lib/workspace/testing';
import ForestSurveyForm from './ForestSurveyForm.svelte';
import GrasslandSurveyForm from './GrasslandSurveyForm.svelte';
import SurveyFormDrawer from './SurveyFormDrawer.svelte';
import SurveyNotesPanel from './SurveyNotesPanel.svelte';
import { investData, resetInvestData } from './investData';
import type { SmallClassRow } from './smallClassRows';
import { SHARED_BY_SHARES } from './surveyFormState.svelte';

vi.setConfig({ testTimeout: 60_000 });
vi.mock('$lib/webshell/ipc', () => ({ invoke: vi.fn() }));

let projectId: string;

freshEachCase('project_s', (_, id) => (projectId = id));

const forestRecords = () => forestInvestigateDao.getForestInvestigateDataByProjectId(projectId);
const grassRecords = () => grassInvestigateDao.getgrasstInvestigateDataByProjectId(projectId);
// Waits until the store holds the form's one record.
const stored = (records: () => Promise<unknown[]>) =>
  vi.waitFor(async () => expect(await records()).toHaveLength(1), { timeout: 15_000 });
const shownValue = (title: string) => document.querySelector(`[data-field="${title}"] [data-value]`)?.textContent?.trim();
const mode = (testId: string) => document.querySelector(`[data-testid="${testId}"]`)?.getAttribute('data-mode');

async function openForest(id = projectId, readOnly = false) {
  show(ForestSurveyForm, { projectId: id, readOnly });
  await until(() => get(proveData).forestInData === undefined || Object.keys(get(proveData).forestInData ?? {}).length > 0);
}

async function openGrass() {
  show(GrasslandSurveyForm, { projectId });
  await until(() => buttonNamed('编辑'));
}

function sendRows(rows: Partial<SmallClassRow>[]) {
  const smallClasses = rows.map((r, i) => ({ id: 'row' + i, forestClass: '', smallClass: '', sennlinType: '', origin: '', mainTreeSpecies: '', smallClassForestType: '', aafforestationYear: '', ...r }));
  window.dispatchEvent(new CustomEvent('shpLoadFeature', { detail: { smallClasses } }));
  flushSync();
}

describe('the forest survey form', () => {
  it('creates the record on the first save and updates that same record on the second', async () => {
    await openForest();
    expect(mode('forest-form')).toBe('view');
    click('编辑');
    typeIn('leavel', '一级');
    typeIn('zuoluo', '思茅区');
    choose('forest-realEstateType', '林地、林木');
    click('保存');
    await stored(forestRecords);
    await until(() => shownValue('坐落') === '思茅区');
    const [first] = await forestRecords();
    expect(first).toMatchObject({ projectId, leavel: '一级', zuoluo: '思茅区', realEstateType: '林地、林木' });
    expect(get(proveData).forestInData).toMatchObject({ leavel: '一级' });

    click('编辑');
    typeIn('leavel', '二级');
    click('保存');
    let records = await forestRecords();
    await until(() => shownValue('等级') === '二级');
    await vi.waitFor(async () => {
      records = await forestRecords();
      expect(records[0].leavel).toBe('二级');
    });
    expect(records).toHaveLength(1);
    expect(records[0]._id).toBe(first._id);
  });

  it('returns to the kept values on 取消', async () => {
    await openForest();
    click('编辑');
    typeIn('smallPlace', '大箐');
    click('保存');
    await until(() => shownValue('小地名') === '大箐');
    click('编辑');
    typeIn('smallPlace', '小箐');
    click('取消');
    expect(mode('forest-form')).toBe('view');
    expect(shownValue('小地名')).toBe('大箐');
  });

  it('clears the shares when another 共有情况 is chosen', async () => {
    await openForest();
    click('编辑');
    choose('forest-shared', SHARED_BY_SHARES);
    typeIn('forest-shared-shares', '张三60%，李四40%');
    expect(document.querySelector('[name="forest-shared-shares"]')).not.toBeNull();
    choose('forest-shared', '共同所有');
    expect(document.querySelector('[name="forest-shared-shares"]')).toBeNull();
    click('保存');
    await stored(forestRecords);
    expect((await forestRecords())[0]).toMatchObject({ sharedSituation: '共同所有', someSharedSituation: '' });
    expect(shownValue('共有情况')).toBe('共同所有');
  });

  it('shows the picked sub-compartments and fills only the empty summaries', async () => {
    await openForest();
    click('编辑');
    typeIn('smallPlace', '大箐');
    sendRows([
      { forestClass: '1', smallClass: '01', origin: '植苗' },
      { forestClass: '1', smallClass: '02', origin: '植苗' },
      { forestClass: '2', smallClass: '03', origin: '飞播' },
    ]);
    expect(all('[data-testid="small-class-table"] tbody tr')).toHaveLength(3);
    expect(get(proveData).forestInData).toMatchObject({ forestClass: '1、2', smallClass: '01、02、03', origin: '植苗、飞播' });
    click('保存');
    await stored(forestRecords);
    expect((await forestRecords())[0]).toMatchObject({ forestClass: '1、2', smallPlace: '大箐' });
  });

  it('keeps a 林班 stored before the rows arrive', async () => {
    await forestInvestigateDao.createForestInvestigateData({ projectId, forestClass: '9' });
    await openForest();
    await until(() => shownValue('等级') === '--' && get(proveData).forestInData?.forestClass === '9');
    sendRows([{ forestClass: '1', smallClass: '01' }]);
    expect(get(proveData).forestInData).toMatchObject({ forestClass: '9', smallClass: '01' });
  });

  it('shows nothing of the project opened before', async () => {
    await openForest();
    click('编辑');
    typeIn('zuoluo', '甲项目');
    click('保存');
    await stored(forestRecords);
    unmountAll();
    resetProveData();
    await openForest(projectId.replace('project_s', 'project_other'));
    expect(shownValue('坐落')).toBe('--');
    expect(get(proveData).forestInData).toBeUndefined();
    expect(text()).not.toContain('甲项目');
  });

  it('offers no 编辑 to a role that may not edit', async () => {
    await openForest(projectId, true);
    expect(buttonNamed('编辑')).toBeUndefined();
  });
});

describe('the grassland survey form', () => {
  it('opens empty, creates on the first save and shows an empty area without its unit', async () => {
    await openGrass();
    expect(shownValue('面积')).toBe('--');
    expect(get(proveData).grassInData).toEqual({});
    click('编辑');
    expect(document.querySelector('[data-field="面积"] [data-unit]')?.textContent).toBe('亩');
    typeIn('location', '草场');
    document.querySelector<HTMLButtonElement>('[data-select="草原质量等级"] button')!.click();
    flushSync();
    all<HTMLButtonElement>('[role="option"]').find((b) => b.textContent!.trim() === '良')!.click();
    flushSync();
    expect(all('[role="option"]')).toHaveLength(0);
    expect(document.querySelector('[data-select="草原质量等级"]')?.textContent).toContain('良');
    click('保存');
    await stored(grassRecords);
    expect((await grassRecords())[0]).toMatchObject({ projectId, location: '草场', prairieQualityGrade: '良', grssArea: '' });
    expect(shownValue('草原质量等级')).toBe('良');
    expect(get(proveData).grassInData).toMatchObject({ location: '草场' });
  });

  it('clears the shares on 共同所有 and returns to the kept values on 取消', async () => {
    await openGrass();
    click('编辑');
    choose('grass-shared', SHARED_BY_SHARES);
    typeIn('grass-shared-shares', '王五50%');
    choose('grass-shared', '共同所有');
    expect(document.querySelector('[name="grass-shared-shares"]')).toBeNull();
    click('保存');
    await stored(grassRecords);
    click('编辑');
    choose('grass-shared', '单独所有');
    typeIn('location', '别处');
    click('取消');
    expect(shownValue('共有情况')).toBe('共同所有');
    expect(shownValue('坐落')).toBe('--');
  });
});

describe('the survey drawer and notes', () => {
  it('shows one form at a time and collapses', async () => {
    show(SurveyFormDrawer, { projectId });
    const visible = (id: string) => !document.querySelector(`[data-testid="${id}"]`)!.parentElement!.classList.contains('hidden');
    expect([visible('forest-form'), visible('grass-form')]).toEqual([true, false]);
    click('草原调查');
    expect([visible('forest-form'), visible('grass-form')]).toEqual([false, true]);
    document.querySelector<HTMLButtonElement>('[data-testid="survey-drawer-toggle"]')!.click();
    flushSync();
    expect(document.querySelector('[data-testid="survey-drawer"]')?.getAttribute('data-open')).toBe('false');
  });

  it.each([
    ['组长', ['界址点位说明', '界址线走向说明', '权属调查记事', '不动产测绘记事']],
    ['审核员', ['界址点位说明', '界址线走向说明', '权属调查记事', '不动产测绘记事', '审核']],
  ])('a %s sees the note buttons %j', async (role, titles) => {
    await authManager.setUserInfo(userWith(role));
    show(SurveyNotesPanel, { projectId });
    await until(() => document.querySelector('[data-testid="survey-notes"]'));
    expect(all('[data-testid="survey-notes"] button').map((b) => b.textContent!.trim())).toEqual(titles);
  });

  it('stores 驳回 of the audit note with the map record and preselects it on reopening', async () => {
    resetInvestData();
    await authManager.setUserInfo(userWith('审核员'));
    show(SurveyNotesPanel, { projectId });
    await until(() => buttonNamed('审核'));
    click('审核');
    await until(() => document.querySelector('[data-testid="survey-note-editor"] .ql-editor'));
    expect(document.querySelector('.ql-editor')?.innerHTML).toContain('经审核');
    choose('audit-choice', 'false');
    document.querySelector('.ql-editor')!.innerHTML = '<p>不通过<img src="x" onerror="alert(1)"></p>';
    click('确定');
    expect(document.querySelector('[data-testid="survey-note-dialog"]')).toBeNull();
    expect(get(investData).shehe_data).toMatchObject({ checked: true, selectedType: false });
    await vi.waitFor(async () => {
      const record = (await projectGeoJsonDao.findByProjectId(projectId, true)) as { investData?: { shehe_data?: { notes: string; selectedType?: boolean } } };
      expect(record?.investData?.shehe_data?.selectedType).toBe(false);
      expect(record?.investData?.shehe_data?.notes).toContain('不通过');
      expect(record?.investData?.shehe_data?.notes).not.toContain('onerror');
    }, { timeout: 15_000 });
    click('审核');
    await until(() => document.querySelector('.ql-editor'));
    expect(document.querySelector<HTMLInputElement>('input[name="audit-choice"][value="false"]')?.checked).toBe(true);
    expect(document.querySelector('.ql-editor')?.textContent).toContain('不通过');
  });

  it('keeps the other notes as the record holds them when the store has not caught up', async () => {
    resetInvestData();
    await projectGeoJsonDao.createProjectGeoJson({ projectId, investData: { quanshu_Data: { notes: '<p>他人写的记事</p>' } } });
    show(SurveyNotesPanel, { projectId });
    await until(() => buttonNamed('不动产测绘记事'));
    click('不动产测绘记事');
    await until(() => document.querySelector('.ql-editor')?.textContent?.includes('矢量转换成果'));
    click('确定');
    await vi.waitFor(async () => {
      const record = (await projectGeoJsonDao.findByProjectId(projectId, true)) as { investData?: Record<string, { notes: string }> };
      expect(record?.investData?.budognchan_jihui_Data?.notes).toContain('矢量转换成果');
      expect(record?.investData?.quanshu_Data?.notes).toBe('<p>他人写的记事</p>');
    }, { timeout: 15_000 });
    expect(get(investData).quanshu_Data.notes).toBe('<p>他人写的记事</p>');
  });
});
