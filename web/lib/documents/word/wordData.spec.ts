import { describe, expect, it, vi } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import Docxtemplater, { type DXT } from 'docxtemplater';
import PizZip from 'pizzip';
import JSZip from 'jszip';
import { checkboxText, dateText, forestKind, plainText } from './wordValues';
import { forestTenureData, parcelBasicInfoData, registrationApplicationData, surveyAuditData, type WordData } from './wordData';
import { fillTemplate, renderDocxTemplate } from './docxTemplate';
import { WORD_DOCUMENTS } from './wordDocuments';
import { initialInvestData } from '$lib/survey/investData';
import { initialProveData, type ProveData } from '$lib/workspace/proveData';

const templatesDir = path.resolve(__dirname, '../../../../services/webhost/static/docx');
const inventory: Record<string, string[]> = JSON.parse(
  fs.readFileSync(path.resolve(__dirname, '../../../../services/webhost/gen/docx_template_tags.json'), 'utf8'),
);
const readTemplate = (file: string) => fs.readFileSync(path.join(templatesDir, file));
const arrayBuffer = (b: Buffer) => b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) as ArrayBuffer;

const prove = (parts: Partial<ProveData>): ProveData => ({ ...initialProveData(), ...parts });

// Each document's data with nothing entered: the key set every template must carry.
const EMPTY: Record<string, WordData> = {
  surveyAudit: surveyAuditData(undefined),
  forestTenure: forestTenureData(undefined, undefined),
  registrationApplication: registrationApplicationData(undefined, undefined),
  parcelBasicInfo: parcelBasicInfoData(undefined, undefined, undefined, undefined),
};

const templates = Object.entries(WORD_DOCUMENTS).flatMap(([key, doc]) => doc.templates.map((file) => [file, key] as const));

// The template's tags as the engine parses them; a loop, condition or raw tag would show as
// "#name" / "@name", so a plain {key} is the only form that passes.
function templateTags(file: string): string[] {
  const tags = new Set<string>();
  const collector: DXT.Module = {
    name: 'TagCollector',
    postparse(parsed: DXT.Part[]) {
      for (const part of parsed) if (part.type === 'placeholder') tags.add((part.module ? '#' + part.module + ':' : '') + part.value);
      return parsed;
    },
  };
  new Docxtemplater(new PizZip(readTemplate(file)), { modules: [collector], paragraphLoop: true, linebreaks: true });
  return [...tags].sort();
}

async function documentXml(bytes: Uint8Array): Promise<string> {
  const zip = await JSZip.loadAsync(bytes);
  return zip.file('word/document.xml')!.async('string');
}

// The visible text of the document body, paragraph by paragraph.
const bodyText = (xml: string) =>
  [...xml.matchAll(/<w:p[ >][\s\S]*?<\/w:p>/g)].map((p) => [...p[0].matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map((t) => t[1]).join(''));

describe('the eight templates', () => {
  it.each(templates)('%s carries exactly the keys of its data builder', (file, key) => {
    const keys = Object.keys(EMPTY[key]).sort();
    expect(templateTags(file)).toEqual(keys);
    expect(inventory[file]).toEqual(keys);
  });

  it.each(templates)('%s filled with empty data shows no "undefined" and no tag', async (file, key) => {
    const xml = await documentXml(fillTemplate(arrayBuffer(readTemplate(file)), EMPTY[key]));
    const texts = bodyText(xml).join('\n');
    expect(texts).not.toContain('undefined');
    expect(texts).not.toContain('{');
    expect(texts).toContain(WORD_DOCUMENTS[key as keyof typeof WORD_DOCUMENTS].title);
  });

  it.each(templates)('%s is an A4 page with a CJK font named', async (file) => {
    const zip = await JSZip.loadAsync(readTemplate(file));
    const xml = await zip.file('word/document.xml')!.async('string');
    expect(xml).toMatch(/<w:pgSz w:w="11906" w:h="16838"/);
    const styles = await zip.file('word/styles.xml')!.async('string');
    expect(styles).toContain('w:eastAsia="宋体"');
  });

  it('writes markup characters as text, keeps line breaks and leaves unknown tags empty', async () => {
    const data = { ...EMPTY.surveyAudit, 权属调查记事: 'a <b> & "c"\nsecond line', 调查员: '{审核员}' };
    const xml = await documentXml(fillTemplate(arrayBuffer(readTemplate('diaochabiao.docx')), data));
    expect(xml).toContain('a &lt;b&gt; &amp; &quot;c&quot;');
    expect(xml).toMatch(/a &lt;b&gt; &amp; &quot;c&quot;<\/w:t>(<\/w:r><w:r>(<w:rPr>[\s\S]*?<\/w:rPr>)?)?<w:br\/>/);
    expect(bodyText(xml).join('')).toContain('{审核员}');
    // A template with a tag the data lacks gets "" there.
    const partial = await documentXml(fillTemplate(arrayBuffer(readTemplate('diaochabiao.docx')), {}));
    expect(bodyText(partial).join('')).not.toMatch(/undefined|\{/);
  });

  it('previews a filled template in the page, markup in the data shown as text', async () => {
    const b = readTemplate('linquanbiao.docx');
    vi.stubGlobal('fetch', async () => ({ ok: true, status: 200, statusText: 'OK', arrayBuffer: async () => arrayBuffer(b) }));
    const el = document.createElement('div');
    el.id = 'linquan';
    document.body.append(el);
    const hostile = '<img src=x onerror="window.__hit=1">&amp;';
    await renderDocxTemplate('http://h/docx/linquanbiao.docx', { ...EMPTY.forestTenure, 树种: hostile, 小地名: '大青山' }, 'linquan');
    const section = el.querySelector('section.word-docx')!;
    expect(section.textContent).toContain('林权调查表');
    expect(section.textContent).toContain('大青山');
    expect(section.textContent).toContain(hostile);
    expect(section.querySelector('img')).toBeNull();
    el.remove();
    vi.unstubAllGlobals();
  });

  it('never evaluates a fetched template\'s tags', async () => {
    const zip = new PizZip(readTemplate('diaochabiao.docx'));
    const xml = zip.file('word/document.xml')!.asText();
    zip.file('word/document.xml', xml.replace('{调查员}', '{constructor}').replace('{调查日期}', "{constructor.constructor('return 7')()}").replace('{测量员}', '{__proto__}'));
    const filled = await documentXml(fillTemplate(zip.generate({ type: 'arraybuffer' }), EMPTY.surveyAudit));
    expect(bodyText(filled).join('')).not.toMatch(/function|Object|return|\{/);
  });

  it('refuses what is not a Word file', () => {
    expect(() => fillTemplate(new TextEncoder().encode('<html>404</html>').buffer as ArrayBuffer, {})).toThrow();
  });
});

describe('checkboxText', () => {
  const buyer = [{ label: '买方' }, { label: '抵押权人' }];
  it.each([
    ['a single value', '抵押权人', '□买方    ☑抵押权人'],
    ['a list of one', ['抵押权人'], '□买方    ☑抵押权人'],
    ['two values', ['买方', '抵押权人'], '☑买方    ☑抵押权人'],
    ['a value that matches nothing', '卖方', '□买方    □抵押权人'],
    ['nothing', undefined, '□买方    □抵押权人'],
  ])('%s', (_, selected, expected) => {
    expect(checkboxText(buyer, selected, 'label', 'label')).toBe(expected);
  });

  it('ticks by id, numbers and their texts alike', () => {
    const items = [{ id: 0, label: '是' }, { id: 1, label: '否' }];
    expect(checkboxText(items, '1', 'id', 'label')).toBe('□是    ☑否');
    expect(checkboxText(items, [0], 'id', 'label')).toBe('☑是    □否');
  });
});

describe('texts', () => {
  it.each([
    ['2025-03-07', '2025年03月07日'],
    ['2025-03-07T08:00:00.000Z', '2025年03月07日'],
    ['', ''],
    [null, ''],
    ['3/7/2025', ''],
  ])('date %s → %s', (value, expected) => expect(dateText(value)).toBe(expected));

  it.each([
    ['<p>审核&amp;通过</p>', '审核&通过'],
    ['<p>a&nbsp;b</p><br>', 'a\u00a0b'],
    ['<span style="color: red;">J2</span>位于', 'J2位于'],
    ['<img src=x onerror="window.__hit=1">x', 'x'],
    [undefined, ''],
  ])('plain text of %s', (html, expected) => {
    expect(plainText(html)).toBe(expected);
    expect((window as unknown as { __hit?: number }).__hit).toBeUndefined();
  });

  it.each([
    ['护路林', '防护林'],
    ['能源林', '能源林'],
    ['薪炭林', '能源林'],
    ['农田防护林', '防护林'],
    ['自然保护林', '特种用途林'],
    ['工业原料林', '经济林'],
    ['其他', '其他'],
    ['竹林', ''],
  ])('forest kind of %s is %s', (name, kind) => expect(forestKind(name)).toBe(kind));
});

describe('调查审核表 data', () => {
  const withAudit = (selectedType: boolean | undefined) => ({
    ...initialInvestData(),
    shehe_data: { notes: '<p>经审核，权源明确</p>', selectedType },
  });
  it.each([
    [true, '审核通过：经审核，权源明确'],
    [false, '审核不通过：经审核，权源明确'],
    [undefined, '经审核，权源明确'],
  ])('selectedType %s', (selectedType, opinion) => {
    expect(surveyAuditData(withAudit(selectedType)).地籍调查成果审核意见).toBe(opinion);
  });

  it('takes the plain notes and leaves the signatures empty', () => {
    const data = surveyAuditData(initialInvestData());
    expect(data.权属调查记事).toMatch(/^该宗地位于/);
    expect(data.不动产测绘记事).toMatch(/^本宗地界址成果/);
    expect([data.调查员, data.调查日期, data.测量员, data.测量时间, data.审核员, data.审核时间]).toEqual(['', '', '', '', '', '']);
  });
});

describe('林权调查表 data', () => {
  it('reads the forest record, the holders and the codes', () => {
    const data = forestTenureData(
      prove({
        forestInData: { fixedObject: 'F1', origin: '人工林', sennlinType: '商品林', smallClassForestType: '护路林', area: 12.5, aafforestationYear: '2001' },
        obligeeData: { directorName: '张三', agentName: '李四', agentPhone: '139' },
        obligorData: { obligorPersonName: '某村', obligorCardType: '身份证' },
      }),
      { normalCode: 'N1', propertyCode: 'P1' },
    );
    expect(data).toMatchObject({
      宗地代码: 'N1', 不动产单元代码: 'P1', 定着物代码: 'F1', 面积: '12.5', 造林年度: '2001',
      使用权人: '张三', 所有权人: '某村', 所有权人证件: '身份证', agentaname: '李四', agentphone: '139',
      起源: '□天然林    ☑人工林',
      森林类别: '□公益林    ☑商品林',
      林种: '☑防护林    □特种用途林    □用材林    □能源林    □经济林    □其他',
    });
  });

  it('ticks every kind of a summary of several sub-compartments', () => {
    const data = forestTenureData(prove({ forestInData: { origin: '天然林、人工林', smallClassForestType: '一般用材林、果树林' } }), {});
    expect(data.起源).toBe('☑天然林    ☑人工林');
    expect(data.林种).toBe('□防护林    □特种用途林    ☑用材林    □能源林    ☑经济林    □其他');
  });
});

describe('不动产登记申请书 data', () => {
  const file = (fileName: string) => ({ fileName, type: 'pdf', fileUrl: 'x/' + fileName, date: '' });
  const data = registrationApplicationData(
    prove({
      projectData: { reasonsId: [5, 9], typesId: [0], startDate: '2025-01-02', endDate: '2030-12-31', certificateType: '1', isSeparateCertificate: '0', maxDebtAmount: 0 },
      resonData: {
        acceptDate: '2025-03-07', unitLabel: '亩', registrationTypes: '抵押权设定',
        resonList: [
          { type: '其他', upFileDataArr: [file('说明一.pdf')] },
          { type: '借款合同', upFileDataArr: [file('合同.pdf')] },
          { type: '其他', upFileDataArr: [file('说明二.pdf')] },
        ],
      },
      obligeeData: { obligeeName: '王五', selectedType: '抵押权人', selectedIdType: '社会信用代码证' },
      obligorData: { obligorPersonType: '抵押人', obligorCardType: '军官证' },
      forestInData: { smallClassForestType: '薪炭林', sharedSituation: '共同所有', origin: '天然林' },
    }),
    { propertyCode: 'P9' },
  );

  it.each([
    ['日期', '2025年03月07日'],
    ['startime', '2025年01月02日'],
    ['endtime', '2030年12月31日'],
    ['单位', '□平方米    □公顷    ☑亩    □万元'],
    ['selectedType', '□买方    ☑抵押权人'],
    ['obligatNameType', '□卖方    ☑抵押人'],
    ['idCardType', '□身份证    □护照    □营业执照    □事业单位法人证    ☑统一社会信用代码证    □户口本'],
    ['obligatCardType', '□身份证    □护照    □营业执照    □事业单位法人证    □统一社会信用代码证    □户口本'],
    ['banshuType', '□单一版    ☑集成版'],
    ['banshuTypeis', '☑是    □否'],
    ['typeName', '☑首次登记    □转移登记    □预告登记    □查封登记    □变更登记    □注册登记    □更正登记    □异议登记    □其他'],
    ['denjiType', '□林地林木买卖    ☑抵押权设定    □林地林木继承    □坐落变更    □其他'],
    ['linzhong', '□用材林    □经济林    ☑薪炭林    □防护林    □特种用途林'],
    ['spurce', '☑天然林    □人工林'],
    ['共有情况', '□单独所有    ☑共同所有    □部分按份共有(所占比例%)'],
    ['其他证明材料', '说明一.pdf,说明二.pdf'],
    ['denjiType2', '□坐落变更证明    ☑借款合同    □抵押合同    □继承公证书'],
    ['denjiType5', '□不动产测绘报告    □公告    □土地使用证    ☑其他'],
    ['buodongchancode', 'P9'],
    ['diyaCount', '0'],
    ['agentaddrdss', ''],
    ['obligeeName', '王五'],
  ])('%s', (key, value) => expect(data[key]).toBe(value));

  it('ticks the right kinds by id', () => {
    expect(data.resonType.split('    ').filter((b) => b.startsWith('☑'))).toEqual(['☑林地使用权', '☑森林、林木使用权']);
  });

  it('has every proof kind on one of the five lines', () => {
    const boxes = [1, 2, 3, 4, 5].flatMap((i) => data['denjiType' + i].split('    '));
    expect(boxes).toHaveLength(22);
  });
});

describe('宗地基本信息表 data', () => {
  it('reads the parcel, the sides and the holder', () => {
    const data = parcelBasicInfoData(
      prove({ obligeeData: { obligeeName: '王五', directorName: '赵六' }, forestInData: { area: '3.2' } }),
      { boundaryPaintCode: 'B1', normalCode: 'N1', propertyCode: 'P1' },
      { scale: 2000, sheetNumber: 'G48G001001' },
      { north: '林地', east: '道路', south: '', west: '河流' },
    );
    expect(data).toMatchObject({
      使用权类别: '☑ 权利人  □ 实际使用人', 法人证件: '身份证', 代理人证件: '',
      比例尺: '1:2000', 图幅号: 'G48G001001', 预编宗地代码: 'B1', 批准面积: '3.2', 宗地面积: '3.2',
      宗地北: '北：林地', 宗地东: '东：道路', 宗地南: '南：', 宗地西: '西：河流',
    });
  });

  it('leaves the scale empty until it is computed', () => {
    const data = parcelBasicInfoData(prove({}), {}, { scale: 0, sheetNumber: '' }, undefined);
    expect([data.比例尺, data.使用权类别, data.宗地北]).toEqual(['', ' □ 权利人 □ 实际使用人', '北：']);
  });
});

describe('every builder', () => {
  it.each(Object.entries(EMPTY))('%s gives text for every key', (_, data) => {
    for (const [key, value] of Object.entries(data)) expect(typeof value, key).toBe('string');
    expect(Object.values(data).join('')).not.toContain('undefined');
  });
});
