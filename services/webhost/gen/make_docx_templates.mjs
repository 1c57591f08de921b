// Writes the eight Word templates of the result documents into static/docx/ and the
// inventory of their tags (docx_template_tags.json), which the data builders' tests read.
// Every {tag} is a run of its own, so Word never splits it.
// Usage: node make_docx_templates.mjs [OUT_DIR]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  AlignmentType, BorderStyle, Document, Packer, Paragraph, ShadingType, Table, TableCell, TableLayoutType, TableRow,
  TextRun, VerticalAlign, WidthType,
} from 'docx';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = path.resolve(process.argv[2] || path.join(here, '..', 'static', 'docx'));
const tagsFile = path.join(here, 'docx_template_tags.json');

const FONT = { ascii: 'SimSun', hAnsi: 'SimSun', eastAsia: '宋体', cs: 'SimSun' };
const A4 = { width: 11906, height: 16838 };
const MARGIN = 850; // 1.5 cm
const CONTENT = A4.width - 2 * MARGIN;
const LINE = { style: BorderStyle.SINGLE, size: 6, color: '000000' };
const BORDERS = { top: LINE, bottom: LINE, left: LINE, right: LINE, insideHorizontal: LINE, insideVertical: LINE };

// A cell: "text" (a label unless it holds a {tag}), [text, span] or { text, span, height }.
// A row may also be { heading } (a section heading over the whole width).
// "\n" starts a new paragraph inside a cell.
const norm = (c) => (typeof c === 'string' ? { text: c } : Array.isArray(c) ? { text: c[0], span: c[1] } : c);
const isField = (t) => /\{[^{}]+\}/.test(t);

function runs(line, size, bold) {
  return line
    .split(/(\{[^{}]+\})/)
    .filter(Boolean)
    .map((piece) => new TextRun({ text: piece, font: FONT, size, bold }));
}

function paragraphs(text, size, { bold = false, align = AlignmentType.LEFT } = {}) {
  return text.split('\n').map((line) => new Paragraph({ children: runs(line, size, bold), alignment: align, spacing: { before: 0, after: 0 } }));
}

function table(columns, rows, size) {
  const total = columns.reduce((a, b) => a + b, 0);
  const widths = columns.map((c) => Math.round((c / total) * CONTENT));
  const tableRows = rows.map((row) => {
    if (row.heading) {
      return new TableRow({
        children: [new TableCell({
          columnSpan: widths.length,
          shading: { type: ShadingType.CLEAR, fill: 'E7E6E6', color: 'auto' },
          verticalAlign: VerticalAlign.CENTER,
          children: paragraphs(row.heading, size, { bold: true, align: AlignmentType.CENTER }),
        })],
      });
    }
    let col = 0;
    const cells = row.map(norm).map((c) => {
      const span = c.span || 1;
      const width = widths.slice(col, col + span).reduce((a, b) => a + b, 0);
      col += span;
      const label = !isField(c.text);
      return new TableCell({
        columnSpan: span,
        width: { size: width, type: WidthType.DXA },
        verticalAlign: c.height ? VerticalAlign.TOP : VerticalAlign.CENTER,
        margins: { left: 60, right: 60 },
        children: paragraphs(c.text, size, { align: label ? AlignmentType.CENTER : AlignmentType.LEFT }),
      });
    });
    if (col !== widths.length) throw new Error(`row of ${col} columns in a table of ${widths.length}: ${JSON.stringify(row)}`);
    const height = Math.max(0, ...row.map(norm).map((c) => c.height || 0));
    return new TableRow({ children: cells, height: { value: height || size * 16, rule: 'atLeast' }, cantSplit: true });
  });
  return new Table({
    rows: tableRows,
    columnWidths: widths,
    width: { size: CONTENT, type: WidthType.DXA },
    layout: TableLayoutType.FIXED,
    borders: BORDERS,
  });
}

function form({ title, subtitle, columns, rows, size = 21, footer }) {
  const children = [
    new Paragraph({ children: runs(title, 36, true), alignment: AlignmentType.CENTER, spacing: { after: 160 } }),
    ...(subtitle ? paragraphs(subtitle, size, { align: AlignmentType.RIGHT }) : []),
    table(columns, rows, size),
    ...(footer ? paragraphs(footer, size) : []),
  ];
  return new Document({
    creator: 'Quorvant',
    title,
    styles: { default: { document: { run: { font: FONT, size } } } },
    sections: [{ properties: { page: { size: A4, margin: { top: MARGIN, bottom: MARGIN, left: MARGIN, right: MARGIN } } }, children }],
  });
}

const TALL = 2600;

const TEMPLATES = {
  // ---- 调查审核表 ----
  'diaochabiao.docx': {
    title: '调查审核表',
    columns: [22, 28, 22, 28],
    rows: [
      ['权属调查记事', { text: '{权属调查记事}', span: 3, height: TALL }],
      ['调查员签名', '{调查员}', '调查日期', '{调查日期}'],
      ['不动产测绘记事', { text: '{不动产测绘记事}', span: 3, height: TALL }],
      ['测量员签名', '{测量员}', '测量日期', '{测量时间}'],
      ['地籍调查成果审核意见', { text: '{地籍调查成果审核意见}', span: 3, height: TALL }],
      ['审核人签名', '{审核员}', '审核日期', '{审核时间}'],
    ],
  },
  'diaocha1.docx': {
    title: '调查审核表',
    columns: [20, 55, 25],
    rows: [
      ['项目', '记事及意见', '签名及日期'],
      ['权属调查记事', { text: '{权属调查记事}', height: TALL }, '调查员：{调查员}\n日期：{调查日期}'],
      ['不动产测绘记事', { text: '{不动产测绘记事}', height: TALL }, '测量员：{测量员}\n日期：{测量时间}'],
      ['地籍调查成果审核意见', { text: '{地籍调查成果审核意见}', height: TALL }, '审核人：{审核员}\n日期：{审核时间}'],
    ],
  },

  // ---- 林权调查表 ----
  'linquanbiao.docx': {
    title: '林权调查表',
    columns: [16, 18, 16, 17, 15, 18],
    rows: [
      ['宗地代码', ['{宗地代码}', 2], '不动产单元代码', ['{不动产单元代码}', 2]],
      ['定着物代码', ['{定着物代码}', 5]],
      { heading: '林地所有权人' },
      ['所有权人', '{所有权人}', '证件种类', '{所有权人证件}', '证件号', '{所有权人证件号}'],
      ['联系电话', '{所有权人电话}', '通讯地址', ['{所有权人地址}', 3]],
      { heading: '林地使用权人（森林、林木使用权人）' },
      ['使用权人', '{使用权人}', '权利人类型', '{使用权人类型}', '证件种类', '{使用权人证件}'],
      ['证件号', ['{使用权人证件号}', 2], '联系电话', ['{使用权人电话}', 2]],
      ['通讯地址', ['{使用权人地址}', 5]],
      ['代理人', ['{agentaname}', 2], '代理人电话', ['{agentphone}', 2]],
      { heading: '林地及林木状况' },
      ['坐落', ['{坐落}', 3], '小地名', '{小地名}'],
      ['林班', '{林班}', '小班', '{小班}', '面积', '{面积}'],
      ['造林年度', '{造林年度}', '株数', '{株数}', '主要树种', '{树种}'],
      ['起源', ['{起源}', 5]],
      ['森林类别', ['{森林类别}', 5]],
      ['林种', ['{林种}', 5]],
      ['共有情况', ['{共有情况}', 2], '共有比例', ['{共有比例}', 2]],
    ],
    footer: '\n调查员：　　　　　　　　　　　　调查日期：　　　　年　　月　　日',
  },
  'linquan1.docx': {
    title: '林权调查表',
    columns: [20, 30, 20, 30],
    rows: [
      { heading: '一、不动产单元' },
      ['宗地代码', '{宗地代码}', '不动产单元代码', '{不动产单元代码}'],
      ['定着物代码', ['{定着物代码}', 3]],
      ['坐落', ['{坐落}', 3]],
      { heading: '二、权利人' },
      ['林地所有权人', '{所有权人}', '林地使用权人', '{使用权人}'],
      ['所有权人证件', '{所有权人证件}', '使用权人证件', '{使用权人证件}'],
      ['所有权人证件号', '{所有权人证件号}', '使用权人证件号', '{使用权人证件号}'],
      ['所有权人电话', '{所有权人电话}', '使用权人电话', '{使用权人电话}'],
      ['所有权人地址', '{所有权人地址}', '使用权人地址', '{使用权人地址}'],
      ['使用权人类型', '{使用权人类型}', '代理人', '{agentaname}'],
      ['代理人电话', ['{agentphone}', 3]],
      { heading: '三、林木状况' },
      ['小地名', '{小地名}', '造林年度', '{造林年度}'],
      ['林班', '{林班}', '小班', '{小班}'],
      ['面积', '{面积}', '株数', '{株数}'],
      ['主要树种', ['{树种}', 3]],
      ['起源', ['{起源}', 3]],
      ['森林类别', ['{森林类别}', 3]],
      ['林种', ['{林种}', 3]],
      ['共有情况', '{共有情况}', '共有比例', '{共有比例}'],
    ],
  },

  // ---- 不动产登记申请书 ----
  'budongchanbiao.docx': {
    title: '不动产登记申请书',
    size: 17,
    columns: [17, 17, 16, 17, 16, 17],
    rows: [
      ['编号', '{编号}', '收件人', '{收件人}', '收件日期', '{日期}'],
      ['单位', ['{单位}', 5]],
      ['权利类型', ['{resonType}\n其他：{其他理由}', 5]],
      ['登记类型', ['{typeName}\n其他：{其他类型}', 5]],
      { heading: '申请人情况：登记申请人' },
      ['申请人类型', ['{selectedType}', 5]],
      ['权利人姓名（名称）', ['{obligeeName}', 5]],
      ['身份证件种类', ['{idCardType}', 5]],
      ['证件号', ['{idcardCode}', 2], '联系电话', ['{obligeephone}', 2]],
      ['通讯地址', ['{obligeeaddrdss}', 5]],
      ['法定代表人或负责人', ['{法定代表人}', 2], '联系电话', ['{法定人电话}', 2]],
      ['代理人姓名', '{agentaname}', '联系电话', '{agentphone}', '代理人地址', '{agentaddrdss}'],
      ['备注', ['{obligeenotes}', 5]],
      { heading: '申请人情况：登记义务人' },
      ['义务人类型', ['{obligatNameType}', 5]],
      ['义务人姓名（名称）', ['{obligatName}', 5]],
      ['身份证件种类', ['{obligatCardType}', 5]],
      ['证件号', ['{obligarCode}', 2], '联系电话', ['{obligarphone}', 2]],
      ['通讯地址', ['{obligaraddress}', 5]],
      ['代理人姓名', ['{obligaragentname}', 2], '联系电话', ['{obligaragentphone}', 2]],
      ['备注', ['{obligaraNotes}', 5]],
      { heading: '不动产情况' },
      ['坐落', ['{坐落}', 5]],
      ['不动产单元号', ['{buodongchancode}', 2], '不动产类型', ['{buodongchanType}', 2]],
      ['面积', '{area}', '用途', '{用途}', '用地类型', '{用地类型}'],
      ['构筑物类型', '{构筑物类型}', '主要树种', '{shuzhong}', '小地名', '{smallpalce}'],
      ['原林权证号', ['{yuanlinquanCode}', 2], '林地使用期限', ['{time}', 2]],
      ['起源', ['{spurce}', 5]],
      ['林种', ['{linzhong}', 5]],
      ['共有情况', ['{共有情况}', 3], '共有比例', '{共有比例}'],
      { heading: '抵押情况' },
      ['被担保主债权数额', ['{diyaCount}', 2], '债务履行期限', ['{startime} 至 {endtime}', 2]],
      ['抵押范围', ['{diyaRange}', 5]],
      ['抵押宗地坐落', ['{diyaZuoLuo}', 2], '抵押不动产单元号', ['{diyacode}', 2]],
      { heading: '登记原因及证明' },
      ['登记原因', ['{denjiType}\n其他：{其他登记}', 5]],
      ['登记原因证明文件', ['{denjiType1}\n{denjiType2}\n{denjiType3}\n{denjiType4}\n{denjiType5}\n其他材料：{其他证明材料}', 5]],
      ['申请证书版式', ['{banshuType}', 2], '申请分别持证', ['{banshuTypeis}', 2]],
    ],
    footer: '本申请人对填写的上述内容及提交的申请材料的真实性负责。\n申请人（签章）：　　　　　　代理人（签章）：　　　　　　　　年　　月　　日',
  },
  'budongchan1.docx': {
    title: '不动产登记申请书',
    size: 17,
    columns: [18, 32, 18, 32],
    rows: [
      ['收件人', '{收件人}', '编号', '{编号}'],
      ['收件日期', '{日期}', '单位', '{单位}'],
      ['申请登记权利', ['{resonType}', 3]],
      ['其他权利', '{其他理由}', '其他登记类型', '{其他类型}'],
      ['登记类型', ['{typeName}', 3]],
      { heading: '权利人' },
      ['类型', ['{selectedType}', 3]],
      ['姓名（名称）', '{obligeeName}', '证件号', '{idcardCode}'],
      ['证件种类', ['{idCardType}', 3]],
      ['通讯地址', '{obligeeaddrdss}', '联系电话', '{obligeephone}'],
      ['法定代表人', '{法定代表人}', '联系电话', '{法定人电话}'],
      ['代理人', '{agentaname}', '联系电话', '{agentphone}'],
      ['代理人地址', '{agentaddrdss}', '备注', '{obligeenotes}'],
      { heading: '义务人' },
      ['类型', ['{obligatNameType}', 3]],
      ['姓名（名称）', '{obligatName}', '证件号', '{obligarCode}'],
      ['证件种类', ['{obligatCardType}', 3]],
      ['通讯地址', '{obligaraddress}', '联系电话', '{obligarphone}'],
      ['代理人', '{obligaragentname}', '联系电话', '{obligaragentphone}'],
      ['备注', ['{obligaraNotes}', 3]],
      { heading: '不动产' },
      ['坐落', '{坐落}', '不动产单元号', '{buodongchancode}'],
      ['不动产类型', '{buodongchanType}', '面积', '{area}'],
      ['用途', '{用途}', '用地类型', '{用地类型}'],
      ['构筑物类型', '{构筑物类型}', '主要树种', '{shuzhong}'],
      ['小地名', '{smallpalce}', '原林权证号', '{yuanlinquanCode}'],
      ['使用期限', '{time}', '共有比例', '{共有比例}'],
      ['起源', ['{spurce}', 3]],
      ['林种', ['{linzhong}', 3]],
      ['共有情况', ['{共有情况}', 3]],
      { heading: '抵押' },
      ['最高债权数额', '{diyaCount}', '抵押范围', '{diyaRange}'],
      ['起始日期', '{startime}', '结束日期', '{endtime}'],
      ['抵押宗地坐落', '{diyaZuoLuo}', '抵押不动产单元号', '{diyacode}'],
      { heading: '登记原因' },
      ['原因', ['{denjiType}', 3]],
      ['其他原因', ['{其他登记}', 3]],
      ['证明材料', ['{denjiType1}\n{denjiType2}\n{denjiType3}\n{denjiType4}\n{denjiType5}', 3]],
      ['其他证明材料', ['{其他证明材料}', 3]],
      ['证书版式', '{banshuType}', '分别持证', '{banshuTypeis}'],
    ],
    footer: '申请人（签章）：　　　　　　代理人（签章）：　　　　　　　　年　　月　　日',
  },

  // ---- 宗地基本信息表 ----
  'zongdibiao.docx': {
    title: '宗地基本信息表',
    columns: [17, 17, 16, 17, 16, 17],
    rows: [
      ['土地权利人', ['{使用人}', 2], '权利人类型', ['{权利人类型}', 2]],
      ['权利人类别', ['{使用权类别}', 5]],
      ['证件种类', '{证件种类}', '证件号', '{证件号}', '电话', '{权利人电话}'],
      ['通讯地址', ['{权利人地址}', 5]],
      ['法定代表人或负责人', '{法人姓名}', '证件种类', '{法人证件}', '电话', '{法人电话}'],
      ['证件号', ['{法人证件号}', 5]],
      ['代理人姓名', '{代理人姓名}', '证件种类', '{代理人证件}', '电话', '{代理人电话}'],
      ['证件号', ['{代理人证件号}', 5]],
      ['权利类型', '{权利类型}', '权利性质', '{权利性质}', '土地权属来源证明材料', '{土地权材料}'],
      ['坐落', ['{坐落}', 5]],
      ['土地所有权性质', '{所有权}', '权利设定方式', '{权利设定方式}', '国民经济行业分类代码', '{国名经济代码}'],
      ['预编宗地代码', ['{预编宗地代码}', 2], '宗地代码', ['{宗地代码}', 2]],
      ['不动产单元号', ['{不动产单元代码}', 3], '比例尺', '{比例尺}'],
      ['图幅号', ['{图幅号}', 3], '土地等级', '{等级}'],
      ['宗地四至', ['{宗地北}\n{宗地东}\n{宗地南}\n{宗地西}', 5]],
      ['批准用途', '{批准用途}', '地类编码', '{批准地类编码}', '批准面积', '{批准面积}'],
      ['实际用途', '{实际用途}', '地类编码', '{实际地类编码}', '宗地面积', '{宗地面积}'],
      ['建筑占地总面积', '{总建筑占地面积}', '建筑总面积', '{总建筑面积}', '价格', '{价格}'],
      ['土地使用期限', ['{土地使用期限}', 5]],
      ['共有/共用权利人情况', ['{共有情况}', 3], '共有比例', '{共有比例}'],
      ['说明', { text: '{说明}', span: 5, height: 1200 }],
      ['填表人', ['{填表人}', 2], '填表日期', ['{填表事件}', 2]],
    ],
  },
  'zongdi1.docx': {
    title: '宗地基本信息表',
    columns: [20, 30, 20, 30],
    rows: [
      { heading: '宗地' },
      ['预编宗地代码', '{预编宗地代码}', '宗地代码', '{宗地代码}'],
      ['不动产单元号', ['{不动产单元代码}', 3]],
      ['坐落', ['{坐落}', 3]],
      ['比例尺', '{比例尺}', '图幅号', '{图幅号}'],
      ['四至', ['{宗地北}    {宗地东}\n{宗地南}    {宗地西}', 3]],
      { heading: '权利人' },
      ['权利人类别', ['{使用权类别}', 3]],
      ['权利人', '{使用人}', '权利人类型', '{权利人类型}'],
      ['证件种类', '{证件种类}', '证件号', '{证件号}'],
      ['通讯地址', '{权利人地址}', '电话', '{权利人电话}'],
      ['法定代表人', '{法人姓名}', '证件种类', '{法人证件}'],
      ['法人证件号', '{法人证件号}', '法人电话', '{法人电话}'],
      ['代理人', '{代理人姓名}', '证件种类', '{代理人证件}'],
      ['代理人证件号', '{代理人证件号}', '代理人电话', '{代理人电话}'],
      { heading: '土地权利' },
      ['所有权性质', '{所有权}', '权利类型', '{权利类型}'],
      ['权利性质', '{权利性质}', '权利设定方式', '{权利设定方式}'],
      ['权属来源证明', '{土地权材料}', '国民经济行业代码', '{国名经济代码}'],
      ['土地等级', '{等级}', '价格', '{价格}'],
      ['批准用途', '{批准用途}', '批准地类编码', '{批准地类编码}'],
      ['实际用途', '{实际用途}', '实际地类编码', '{实际地类编码}'],
      ['批准面积', '{批准面积}', '宗地面积', '{宗地面积}'],
      ['建筑占地总面积', '{总建筑占地面积}', '建筑总面积', '{总建筑面积}'],
      ['土地使用期限', '{土地使用期限}', '共有比例', '{共有比例}'],
      ['共有情况', ['{共有情况}', 3]],
      ['说明', ['{说明}', 3]],
      ['填表人', '{填表人}', '填表日期', '{填表事件}'],
    ],
  },
};

function tagsOf(t) {
  const texts = [t.title, t.subtitle, t.footer, ...t.rows.flatMap((r) => (r.heading ? [r.heading] : r.map((c) => norm(c).text)))];
  const tags = new Set();
  for (const s of texts) for (const m of String(s ?? '').matchAll(/\{([^{}]+)\}/g)) tags.add(m[1]);
  return [...tags].sort();
}

fs.mkdirSync(outDir, { recursive: true });
const inventory = {};
for (const [file, t] of Object.entries(TEMPLATES)) {
  fs.writeFileSync(path.join(outDir, file), await Packer.toBuffer(form(t)));
  inventory[file] = tagsOf(t);
}
fs.writeFileSync(tagsFile, JSON.stringify(inventory, null, 2) + '\n');
console.log(`wrote ${Object.keys(TEMPLATES).length} templates to ${outDir}`);
