// The result files as a reader opens them: LibreOffice headless turns each spreadsheet and
// Word file into a PDF, which must be one A4 page the right way round, with the title and
// the data on it, and not blank.
import { afterAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Packer } from 'docx';
import { DARK_SHARE, hasOffice, pageFacts, toPdfs } from '../../../tests/lib/office.mjs';
import { parcelBoundaryOf } from '$lib/drawing/parcelBoundary';
import { initialInvestData } from '$lib/survey/investData';
import { initialProveData } from '$lib/workspace/proveData';
import { boundaryDescriptionDocument, descriptionTexts } from './boundaryDescription';
import { boundaryMarkerWorkbook, markerLineRows, markerPointRows } from './boundaryMarker';
import { areaValues, boundaryPointWorkbook, CGCS2000_3_35, lengthRows, pointRows } from './boundaryPointTable';
import { boundarySignWorkbook, rowsFromBoundary, sampleSignRows } from './boundarySign';
import { pointsAround } from './testing';
import { fillTemplate } from './word/docxTemplate';
import { WORD_DOCUMENTS } from './word/wordDocuments';
import { forestTenureData, parcelBasicInfoData, registrationApplicationData, surveyAuditData, type WordData } from './word/wordData';
import { workbookBytes } from './xlsxStyle';

const templatesDir = path.resolve(__dirname, '../../../services/webhost/static/docx');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'result-files-'));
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

const WORD_DATA: Record<string, WordData> = {
  surveyAudit: surveyAuditData({ ...initialInvestData(), shehe_data: { notes: '<p>经审核&amp;复核，权源明确</p>', selectedType: true } }),
  forestTenure: forestTenureData(prove, codes),
  registrationApplication: registrationApplicationData(prove, codes),
  parcelBasicInfo: parcelBasicInfoData(prove, codes, { scale: 2000, sheetNumber: 'G48G001001' }, sides),
};
// A value of each Word document that must show in its PDF.
const WORD_SHOWN: Record<string, string> = { surveyAudit: '审核通过', forestTenure: '思茅松', registrationApplication: '王五林业合作社', parcelBasicInfo: 'G48G001001' };

// The most points one sheet is expected to hold legibly; fewer leave room to spare.
const points = pointsAround(12);
const DATE = '2026年1月2日';
// A 1 × 1 black PNG, drawn 100 × 45 as a signature.
const SIGN = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==';
const signRows = rowsFromBoundary(sampleSignRows(DATE), parcelBoundaryOf(points)!).map((r, i) => ({ ...r, landOwner: '邻宗地权利人' + (i + 1), selfSignUrl: SIGN, adjacentUrl: SIGN }));

interface ResultFile {
  file: string;
  bytes: () => Promise<ArrayBuffer | Uint8Array>;
  title: string;
  shows: string;
  orientation: 'portrait' | 'landscape';
}

const FILES: ResultFile[] = [
  {
    file: '界址标识表.xlsx',
    bytes: () => workbookBytes(boundaryMarkerWorkbook(markerPointRows(points), markerLineRows(points, 2), 'm')),
    title: '界标种类',
    shows: 'J12',
    orientation: 'landscape',
  },
  {
    file: '界址签章表.xlsx',
    bytes: () => workbookBytes(boundarySignWorkbook(signRows, '', DATE, false)),
    title: '界址签章表',
    shows: '邻宗地权利人4',
    orientation: 'landscape',
  },
  {
    file: '界址点成果表.xlsx',
    bytes: () => workbookBytes(boundaryPointWorkbook({ points: pointRows(points, CGCS2000_3_35), lengths: lengthRows(points), area: areaValues(2000.01), obligeeName: '王五林业合作社' })),
    title: '界址点成果表',
    shows: '2000国家大地坐标系',
    orientation: 'portrait',
  },
  {
    file: '界址说明表.docx',
    bytes: () => Packer.toBuffer(boundaryDescriptionDocument(descriptionTexts(initialInvestData()), DATE)),
    title: '界址说明表',
    shows: '填表时间：' + DATE,
    orientation: 'portrait',
  },
  ...Object.entries(WORD_DOCUMENTS).flatMap(([key, doc]) =>
    doc.templates.map((file) => ({
      file,
      bytes: async () => fillTemplate(new Uint8Array(fs.readFileSync(path.join(templatesDir, file))).buffer, WORD_DATA[key]),
      title: doc.title,
      shows: WORD_SHOWN[key],
      orientation: 'portrait' as const,
    })),
  ),
];

describe.skipIf(!hasOffice())('the result files in LibreOffice', () => {
  it('opens every file as one A4 page the right way round, with its title and data', { timeout: 240_000 }, async () => {
    const files = await Promise.all(
      FILES.map(async ({ file, bytes }) => {
        const out = path.join(tmp, file);
        fs.writeFileSync(out, new Uint8Array(await bytes()));
        return out;
      }),
    );
    const pages = toPdfs(files, tmp).map((pdf) => pageFacts(pdf));
    // All files at once, so that one failure shows how every other file fared.
    expect(pages.map(({ pages: n, a4, orientation }, i) => ({ file: FILES[i].file, pages: n, a4, orientation }))).toEqual(
      FILES.map(({ file, orientation }) => ({ file, pages: 1, a4: true, orientation })),
    );
    FILES.forEach(({ file, title, shows }, i) => {
      expect(pages[i].text, file).toContain(title);
      expect(pages[i].text, file).toContain(shows);
      expect(pages[i].text, file).not.toMatch(/undefined|\{/);
      expect(pages[i].dark, file).toBeGreaterThan(DARK_SHARE);
    });
  });
});
