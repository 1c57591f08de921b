import { flushSync, mount, unmount, type Component } from 'svelte';
import { get } from 'svelte/store';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';

const saved = vi.hoisted(() => [] as { blob: Blob; name: string }[]);
vi.mock('file-saver', () => ({ saveAs: (blob: Blob, name: string) => saved.push({ blob, name }) }));
const rendered = vi.hoisted(() => [] as { blob: Blob; id: string; options: unknown }[]);
vi.mock('docx-preview', () => ({
  renderAsync: async (blob: Blob, el: HTMLElement, _style: unknown, options: unknown) => {
    rendered.push({ blob, id: el.id, options });
    el.textContent = 'rendered ' + rendered.length;
  },
}));

import SurveyAuditReportPage from '../pages/SurveyAuditReportPage.svelte';
import ForestTenureSurveyReportPage from '../pages/ForestTenureSurveyReportPage.svelte';
import RegistrationApplicationPage from '../pages/RegistrationApplicationPage.svelte';
import ParcelBasicInfoPage from '../pages/ParcelBasicInfoPage.svelte';
import { resetInvestData, updateInvestData } from '$lib/survey/investData';
import { toast } from '$lib/webshell/toast';
import { plotOfLandStore, resetPlotOfLand } from '../parcelMap/plotOfLandStore';
import { resetZoneRange, setZoneRange } from '$lib/drawing/zoneRange';
import JSZip from 'jszip';

const templatesDir = path.resolve(__dirname, '../../../../services/webhost/static/docx');
let fetched: string[] = [];
let missing = false;

beforeEach(() => {
  vi.useFakeTimers();
  fetched = [];
  saved.length = 0;
  rendered.length = 0;
  missing = false;
  resetInvestData();
  vi.stubGlobal('fetch', async (url: string) => {
    fetched.push(url);
    const file = path.join(templatesDir, url.split('/').pop()!);
    if (missing || !fs.existsSync(file)) return { ok: false, status: 404, statusText: 'Not Found', arrayBuffer: async () => new ArrayBuffer(0) };
    const b = fs.readFileSync(file);
    return { ok: true, status: 200, statusText: 'OK', arrayBuffer: async () => b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) };
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

type Page = { handleExport: () => Promise<boolean>; handlePrint?: () => void };
type PageComponent = Component<{ projectId: string }, { handleExport: () => Promise<boolean> }>;

function show(component: PageComponent) {
  const target = document.createElement('div');
  document.body.append(target);
  const page = mount(component, { target, props: { projectId: 'p1' } }) as unknown as Page;
  flushSync();
  return { target, page, done: () => unmount(page as never) };
}

const quiet = async (ms = 1000) => {
  await vi.advanceTimersByTimeAsync(ms);
};
const templateNames = () => fetched.map((u) => u.split('/').pop());

describe('a Word-template page', () => {
  it('previews 模板1 once the data has been quiet for a second, once for a burst of changes', async () => {
    const { target, done } = show(SurveyAuditReportPage);
    await quiet(999);
    expect(fetched).toEqual([]);
    await quiet(1);
    expect(templateNames()).toEqual(['diaochabiao.docx']);
    expect(fetched[0]).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/static\/docx\/diaochabiao\.docx$/);
    expect(rendered).toHaveLength(1);
    expect(rendered[0].id).toBe('diaocha');
    expect(rendered[0].options).toMatchObject({ className: 'word-docx', ignoreWidth: true, ignoreHeight: true, inWrapper: false, renderChanges: true });
    expect(target.querySelector('#diaocha')!.textContent).toBe('rendered 1');

    for (const n of ['一', '二', '三']) {
      updateInvestData({ quanshu_Data: { notes: '<p>记事' + n + '</p>' } });
      flushSync();
      await quiet(300);
    }
    await quiet(1000);
    expect(templateNames()).toEqual(['diaochabiao.docx', 'diaochabiao.docx']);
    done();
  });

  it('switches to 模板2 through the picker and previews it once', async () => {
    const { target, done } = show(ForestTenureSurveyReportPage);
    await quiet();
    const picker = target.querySelector<HTMLButtonElement>('[data-testid="template-picker"]')!;
    expect(picker.textContent).toContain('模板1');
    expect(picker.querySelector('img')!.alt).toBe('菜单');
    picker.click();
    flushSync();
    const options = [...document.querySelectorAll<HTMLButtonElement>('#portal [role="option"]')];
    expect(options.map((o) => o.textContent!.trim())).toEqual(['模板1', '模板2']);
    options[1].click();
    flushSync();
    expect(document.querySelector('#portal [role="option"]')).toBeNull();
    expect(picker.textContent).toContain('模板2');
    await quiet();
    expect(templateNames()).toEqual(['linquanbiao.docx', 'linquan1.docx']);
    done();
  });

  it('exports the chosen template filled, under the document\'s file name', async () => {
    const pages: [PageComponent, string, string][] = [
      [SurveyAuditReportPage, 'diaochabiao.docx', '调查审核表.docx'],
      [ForestTenureSurveyReportPage, 'linquanbiao.docx', '林权调查表.docx'],
      [RegistrationApplicationPage, 'budongchanbiao.docx', '不动产登记申请书.docx'],
      [ParcelBasicInfoPage, 'zongdibiao.docx', '宗地基本信息表.docx'],
    ];
    for (const [component, template, fileName] of pages) {
      fetched = [];
      const { page, done } = show(component);
      expect(await page.handleExport()).toBe(true);
      expect(templateNames()).toEqual([template]);
      expect(saved.at(-1)!.name).toBe(fileName);
      expect(saved.at(-1)!.blob.type).toBe('application/vnd.openxmlformats-officedocument.wordprocessingml.document');
      expect(saved.at(-1)!.blob.size).toBeGreaterThan(5000);
      expect(typeof page.handlePrint).toBe(component === (SurveyAuditReportPage as PageComponent) ? 'function' : 'undefined');
      done();
    }
  });

  it('fills the parcel basic-information table with the parcel sheet and the four sides', async () => {
    vi.useRealTimers(); // jsdom's FileReader reports through timers
    plotOfLandStore.set({ plotOfLand: { scale: 2000, sheetNumber: 'G48G001001', areaM2: 2133.34 }, plotBase64Image: null });
    setZoneRange({ north: '集体林地', west: '河沟' });
    const { page, done } = show(ParcelBasicInfoPage);
    expect(await page.handleExport()).toBe(true);
    const bytes = await new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(saved.at(-1)!.blob);
    });
    const xml = await (await JSZip.loadAsync(bytes)).file('word/document.xml')!.async('string');
    for (const shown of ['1:2000', 'G48G001001', '北：集体林地', '西：河沟', '南：']) expect(xml).toContain(shown);
    done();
    resetPlotOfLand();
    resetZoneRange();
  });

  it('tells the user when the template cannot be fetched, and keeps the last preview', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { target, page, done } = show(RegistrationApplicationPage);
    await quiet();
    expect(target.querySelector('#budongchan')!.textContent).toBe('rendered 1');
    missing = true;
    expect(await page.handleExport()).toBe(false);
    expect(saved).toEqual([]);
    expect(get(toast).at(-1)).toMatchObject({ type: 'error', message: '导出不动产登记申请书失败' });
    expect(errors).toHaveBeenCalledWith('Error exporting template file:', expect.objectContaining({ message: 'Failed to fetch template: Not Found' }));

    updateInvestData({});
    target.querySelector<HTMLButtonElement>('[data-testid="template-picker"]')!.click();
    flushSync();
    document.querySelectorAll<HTMLButtonElement>('#portal [role="option"]')[1].click();
    flushSync();
    await quiet();
    expect(errors).toHaveBeenCalledWith('Error reading or rendering file:', expect.any(Error));
    expect(target.querySelector('#budongchan')!.textContent).toBe('rendered 1');
    done();
  });

  it('logs 打印 on the survey audit table and renders nothing after it is gone', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const { page, done } = show(SurveyAuditReportPage);
    page.handlePrint!();
    expect(log).toHaveBeenCalledWith('打印');
    done();
    await quiet();
    expect(fetched).toEqual([]);
  });
});
