import { get } from 'svelte/store';
import { beforeEach, describe, expect, it } from 'vitest';
import type { Feature, FeatureCollection } from 'geojson';
import { ForestCodeTables } from './forestCodeTables';
import { appendAttachments, attachmentLabel } from './forestForm';
import { initialInvestData, investData, noteKeyOf, resetInvestData, updateInvestData } from './investData';
import { capNoteImages, MAX_NOTE_IMAGE_BYTES, sanitizeNoteHtml } from './noteHtml';
import { fillSummaries, smallClassRowsOf, type SmallClassRow } from './smallClassRows';
import { sharedSituationText } from './surveyFormState.svelte';

describe('forestry code tables', () => {
  it.each([
    ['parseTreeSpecies', '158000', '思茅松'],
    ['parseTreeSpecies', 158000, '思茅松'],
    ['parseTreeSpecies', '158000.0', '158000.0'],
    ['parseTreeSpecies', '999999', '999999'],
    ['parseTreeSpecies', '', ''],
    ['parseTreeSpecies', null, ''],
    ['parseTreeSpecies', '540000', '其他灌木'],
    ['parseForestType', '126', '名胜古迹和革命纪念林'],
    ['parseForestType', 233, '一般用材林'],
    ['parseForestType', 'toString', 'toString'],
    ['parseOrigin', '24', '人工林萌生'],
    ['parseOrigin', '11', '纯天然'],
    ['parseOrigin', undefined, ''],
  ] as const)('%s(%j) is %j', (fn, code, name) => expect(ForestCodeTables[fn](code)).toBe(name));

  it('holds 60 tree species, 27 forest kinds and 7 origins', () => {
    expect(Object.keys(ForestCodeTables.treeSpeciesMap)).toHaveLength(60);
    expect(Object.keys(ForestCodeTables.forestTypeMap)).toHaveLength(27);
    expect(Object.keys(ForestCodeTables.originMap)).toHaveLength(7);
  });
});

const feature = (properties: Record<string, unknown> | null): Feature => ({ type: 'Feature', properties, geometry: { type: 'Point', coordinates: [0, 0] } });
const fc = (...features: Feature[]): FeatureCollection => ({ type: 'FeatureCollection', features });
const row = (fields: Partial<SmallClassRow>): SmallClassRow => ({
  id: 'r',
  forestClass: '',
  smallClass: '',
  sennlinType: '',
  origin: '',
  mainTreeSpecies: '',
  smallClassForestType: '',
  aafforestationYear: '',
  ...fields,
});

describe('sub-compartment rows', () => {
  it('turns each feature with a 小班 into a row with its codes named', () => {
    const rows = smallClassRowsOf(
      fc(
        feature({ lin_ban: '01', xiao_ban: '003', qi_yuan: '21', you_shi_sz: '158000', lin_zhong: '233' }),
        feature({ lin_ban: 2, xiao_ban: 7, qi_yuan: '99', you_shi_sz: '', lin_zhong: null }),
        feature({ lin_ban: '03' }),
        feature(null),
      ),
    );
    expect(rows.map(({ id: _id, ...rest }) => rest)).toEqual([
      { forestClass: '01', smallClass: '003', sennlinType: '', origin: '植苗', mainTreeSpecies: '思茅松', smallClassForestType: '一般用材林', aafforestationYear: '' },
      { forestClass: '2', smallClass: '7', sennlinType: '', origin: '99', mainTreeSpecies: '', smallClassForestType: '', aafforestationYear: '' },
    ]);
    expect(rows[0].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(rows[0].id).not.toBe(rows[1].id);
  });

  it('gives no rows for nothing picked', () => {
    expect(smallClassRowsOf(undefined)).toEqual([]);
    expect(smallClassRowsOf(fc())).toEqual([]);
  });

  it('fills empty summaries with the distinct values in row order and keeps typed ones', () => {
    const rows = [row({ forestClass: '1', origin: '植苗' }), row({ forestClass: '1', origin: '' }), row({ forestClass: '2', origin: '飞播' })];
    expect(fillSummaries({ forestClass: '', origin: '' }, rows)).toMatchObject({ forestClass: '1、2', origin: '植苗、飞播', smallClass: '' });
    expect(fillSummaries({ forestClass: '9', origin: undefined }, rows)).toMatchObject({ forestClass: '9', origin: '植苗、飞播' });
  });
});

describe('form display rules', () => {
  it.each([
    [{}, '--'],
    [{ sharedSituation: '单独所有' }, '单独所有'],
    [{ sharedSituation: '部分按份共有(所占比例%)', someSharedSituation: '张三60%' }, '部分按份共有(所占比例%)(张三60%)'],
  ])('共有情况 %j reads %j', (record, shown) => expect(sharedSituationText(record)).toBe(shown));

  it.each([
    ['林权证扫描件第一页.jpg', '林权证扫描件第一页....'],
    ['林权证.pdf', '林权证.pdf'],
    ['0123456789', '0123456789'],
  ])('attachment %j is listed as %j', (name, label) => expect(attachmentLabel(name)).toBe(label));

  it('appends only uploads whose name the list does not hold', () => {
    const file = (fileName: string, fileUrl: string) => ({ fileName, fileUrl, type: '林权证', date: '' });
    const list = appendAttachments([file('a.pdf', 'o/1')], [file('a.pdf', 'o/2'), file('b.pdf', 'o/3'), file('b.pdf', 'o/4')]);
    expect(list.map((f) => f.fileUrl)).toEqual(['o/1', 'o/3']);
  });
});

describe('survey notes', () => {
  beforeEach(() => resetInvestData());

  it('maps every title to its key', () => {
    expect(['界址点位说明', '界址线走向说明', '权属调查记事', '不动产测绘记事', '审核', '其他'].map(noteKeyOf)).toEqual([
      'jiezhi_Data',
      'jiezhi_from_Data',
      'quanshu_Data',
      'budognchan_jihui_Data',
      'shehe_data',
      undefined,
    ]);
  });

  it('merges a loaded record and ignores what is not a note', () => {
    updateInvestData({ quanshu_Data: { notes: '<p>甲</p>' }, shehe_data: 'x', other: { notes: 'y' } } as never);
    updateInvestData(null);
    const notes = get(investData);
    expect(notes.quanshu_Data.notes).toBe('<p>甲</p>');
    expect(notes.shehe_data).toEqual(initialInvestData().shehe_data);
    expect(Object.keys(notes)).toHaveLength(5);
  });

  it.each([
    ['keeps the editor formats', '<p><strong>a</strong><em>b</em><u>c</u><s>d</s><br></p>', '<p><strong>a</strong><em>b</em><u>c</u><s>d</s><br></p>'],
    ['keeps a red mark', '<p><span style="color: red;">J2</span></p>', '<p><span style="color: red;">J2</span></p>'],
    ['keeps a link', '<a href="https://example.org/x" target="_blank" rel="noopener">x</a>', '<a href="https://example.org/x">x</a>'],
    ['drops a script', '<p>a<script>alert(1)</script></p>', '<p>a</p>'],
    ['drops event handlers', '<img src="data:image/png;base64,AAAA" onerror="alert(1)">', '<img src="data:image/png;base64,AAAA">'],
    ['drops a remote image', '<img src="https://evil.example/p.png">', '<img>'],
    ['drops a javascript link', '<a href="javascript:alert(1)">x</a>', '<a>x</a>'],
    ['drops styles other than a colour', '<span style="position:fixed;inset:0">x</span><p style="color:red">y</p>', '<span>x</span><p>y</p>'],
    ['drops other tags', '<iframe src="x"></iframe><div>d</div>', 'd'],
    ['gives nothing for a non-text note', 42, ''],
  ])('sanitising %s', (_name, html, clean) => expect(sanitizeNoteHtml(html)).toBe(clean));

  it('drops images above the cap and keeps smaller ones', () => {
    const small = 'data:image/png;base64,' + 'A'.repeat(400);
    const big = 'data:image/png;base64,' + 'A'.repeat(Math.ceil((MAX_NOTE_IMAGE_BYTES * 4) / 3) + 8);
    const { html, dropped } = capNoteImages(`<p><img src="${small}"><img src="${big}"></p>`);
    expect(dropped).toBe(1);
    expect(html).toBe(`<p><img src="${small}"></p>`);
  });
});
