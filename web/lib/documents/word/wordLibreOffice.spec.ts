// The filled templates as a word processor opens them: LibreOffice headless turns each into
// a PDF, which must be one A4 portrait page showing the title and the data, not blank.
import { afterAll, describe, expect, it } from 'vitest';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fillTemplate } from './docxTemplate';
import { WORD_DOCUMENTS } from './wordDocuments';
import { forestTenureData, parcelBasicInfoData, registrationApplicationData, surveyAuditData, type WordData } from './wordData';
import { initialInvestData } from '$lib/survey/investData';
import { initialProveData } from '$lib/workspace/proveData';

const templatesDir = path.resolve(__dirname, '../../../../services/webhost/static/docx');
const hasOffice = spawnSync('soffice', ['--version']).status === 0;
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'word-lo-'));
afterAll(() => fs.rmSync(tmp, { recursive: true, force: true }));

// A project with every form filled, long texts included.
const prove = {
  ...initialProveData(),
  projectData: { reasonsId: [5, 9], typesId: [0], otherReason: '', maxDebtAmount: 120, startDate: '2025-01-02', endDate: '2030-12-31', MortgageScope: '林木及林地使用权', landParcel: '某县某乡某村', landUnit: '530102001001GB00001', certificateType: '0', isSeparateCertificate: '1' },
  resonData: {
    acceptName: '李收件', acceptCode: 'SJ-2025-0001', acceptDate: '2025-03-07', unitLabel: '亩', registrationTypes: '林地林木买卖',
    resonList: [{ type: '林权证', upFileDataArr: [{ fileName: '林权证.jpg' }] }, { type: '其他', upFileDataArr: [{ fileName: '村委会说明.pdf' }] }],
  },
  obligeeData: { obligeeName: '王五林业合作社', selectedType: '买方', selectedIdType: '统一社会信用代码证', obligeeId: '91530100MA6K000000', obligeePhone: '13800000000', obligeeAddress: '云南省某市某县某乡某村民小组12号', directorName: '王五', directorId: '530102199001010000', directorPhone: '13900000000', agentName: '赵六', agentPhone: '13700000000', notes: '无' },
  obligorData: { obligorPersonName: '某村民委员会', obligorPersonType: '卖方', obligorCardType: '统一社会信用代码证', obligorPersonIdcard: '54530100MB0000000X', obligorPhone: '0871-0000000', obligorAddress: '云南省某市某县某乡', obligorAgentName: '孙七', obligorAgentPhone: '13600000000', obligorNotes: '无' },
  forestInData: {
    fixedObject: 'L00001', zuoluo: '某县某乡某村小地名山', smallPlace: '大青山', forestClass: '012', smallClass: '034', area: '12.35', treeCount: '1800',
    mainTreeSpecies: '思茅松', origin: '人工林', sennlinType: '商品林', smallClassForestType: '一般用材林', aafforestationYear: '2008', ownership: '集体',
    sharedSituation: '单独所有', someSharedSituation: '', realEstateType: '林地', serviceLife: '2008-01-01至2078-12-31', AttachmentCode: '林证字(2008)第000123号',
    actualUse: '林地', actualUseCode: '0301', approvedUse: '林地', approvedUseCode: '0301', categoryOfRights: '林地使用权', natureOfRights: '承包',
    rightSettingMethod: '地表', nationalCode: 'A02', leavel: '二级', totalBuildingArea: '0', totalBuildingVolume: '0', buildingType: '',
  },
};
const codes = { normalCode: '530102001001GB00001', propertyCode: '530102001001GB00001W00000000', boundaryPaintCode: '530102001001GB00001' };
const sides = { north: '集体林地', east: '村道', south: '王某林地', west: '河沟' };

const DATA: Record<string, WordData> = {
  surveyAudit: surveyAuditData({ ...initialInvestData(), shehe_data: { notes: '<p>经审核&amp;复核，权源明确</p>', selectedType: true } }),
  forestTenure: forestTenureData(prove, codes),
  registrationApplication: registrationApplicationData(prove, codes),
  parcelBasicInfo: parcelBasicInfoData(prove, codes, { scale: 2000, sheetNumber: 'G48G001001' }, sides),
};
// A value of each document that must show in its PDF.
const SHOWN: Record<string, string> = { surveyAudit: '审核通过', forestTenure: '思茅松', registrationApplication: '王五林业合作社', parcelBasicInfo: 'G48G001001' };

const templates = Object.entries(WORD_DOCUMENTS).flatMap(([key, doc]) => doc.templates.map((file) => [file, key, doc.title] as const));

describe.skipIf(!hasOffice)('the filled templates in LibreOffice', () => {
  it('converts every filled template to one A4 portrait page with its title and data', { timeout: 180_000 }, () => {
    const files = templates.map(([file, key]) => {
      const bytes = fillTemplate(new Uint8Array(fs.readFileSync(path.join(templatesDir, file))).buffer, DATA[key]);
      const out = path.join(tmp, file);
      fs.writeFileSync(out, bytes);
      return out;
    });
    // A profile of its own: other LibreOffice runs on the machine cannot block this one.
    const profile = 'file://' + path.join(tmp, 'profile');
    execFileSync('soffice', [`-env:UserInstallation=${profile}`, '--headless', '--convert-to', 'pdf', '--outdir', tmp, ...files], { stdio: 'pipe', timeout: 170_000 });
    for (const [file, key, title] of templates) {
      const pdf = path.join(tmp, file.replace(/\.docx$/, '.pdf'));
      expect(fs.existsSync(pdf), file).toBe(true);
      const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
      expect(info, file).toMatch(/Pages:\s+1\n/);
      expect(info, file).toMatch(/Page size:\s+595\.\d+ x 841\.\d+ pts \(A4\)/);
      const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' }).replace(/\s+/g, '');
      expect(text, file).toContain(title);
      expect(text, file).toContain(SHOWN[key]);
      expect(text, file).not.toMatch(/undefined|\{/);
      // The share of dark pixels of the page at 50 dpi: a form with text, not a blank page.
      const ppm = execFileSync('pdftoppm', ['-r', '50', '-gray', pdf], { maxBuffer: 1 << 24 });
      const header = ppm.subarray(0, 20).toString('latin1').split(/\s+/);
      const pixels = ppm.subarray(ppm.length - Number(header[1]) * Number(header[2]));
      const dark = pixels.reduce((n, v) => n + (v < 128 ? 1 : 0), 0) / pixels.length;
      expect(dark, file).toBeGreaterThan(0.01);
    }
  });
});
