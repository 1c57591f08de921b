// The boundary description (界址说明表): the survey notes on the boundary points and
// lines as plain text, and the Word document built from them.
import { AlignmentType, BorderStyle, Document, HeightRule, Packer, Paragraph, Table, TableCell, TableRow, TabStopType, TextRun, VerticalAlign, WidthType } from 'docx';
import type { InvestData } from '$lib/survey/investData';

// Elements that begin a line of their own, as the note's editor lays them out.
const BLOCKS = new Set(['P', 'DIV', 'LI', 'UL', 'OL', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'PRE', 'TABLE', 'TR', 'SECTION', 'ARTICLE']);

/**
 * The text of a note's HTML: tags dropped, entities decoded, each paragraph (and each
 * line broken with <br>) a line of its own; nothing is run or fetched.
 */
export function plainText(html: string | null | undefined): string {
  if (!html) return '';
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const lines: string[] = [];
  let line: string | null = null;
  const endLine = () => {
    if (line !== null) lines.push(line);
    line = null;
  };
  const visit = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      const text = (node as Text).data;
      // The source's line breaks and indents between paragraphs are no text.
      if (line !== null || text.trim() !== '') line = (line ?? '') + text;
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const tag = (node as Element).tagName;
    if (tag === 'BR') {
      lines.push(line ?? '');
      line = null;
      return;
    }
    const block = BLOCKS.has(tag);
    if (block) endLine();
    node.childNodes.forEach(visit);
    if (block) endLine();
  };
  doc.body.childNodes.forEach(visit);
  endLine();
  // Blank lines before the first paragraph and after the last one are no part of it.
  return lines.join('\n').replace(/\u00a0/g, ' ').replace(/^\s*\n|\n\s*$/g, '');
}

export interface DescriptionTexts {
  pointDesc: string;
  lineDesc: string;
}

export const descriptionTexts = (data: InvestData): DescriptionTexts => ({
  pointDesc: plainText(data.jiezhi_Data?.notes),
  lineDesc: plainText(data.jiezhi_from_Data?.notes),
});

const single = { style: BorderStyle.SINGLE, size: 1, color: '000000' };
const borders = { top: single, bottom: single, left: single, right: single, insideHorizontal: single, insideVertical: single };

function textRow(label: string, text: string): TableRow {
  return new TableRow({
    height: { value: 6000, rule: HeightRule.ATLEAST },
    children: [
      new TableCell({
        width: { size: 1500, type: WidthType.DXA },
        verticalAlign: VerticalAlign.CENTER,
        children: [new Paragraph({ alignment: AlignmentType.CENTER, children: [new TextRun(label)] })],
      }),
      new TableCell({
        verticalAlign: VerticalAlign.CENTER,
        margins: { left: 100, right: 100 },
        // One paragraph per line of the note, so its line breaks survive.
        children: text.split('\n').map((line) => new Paragraph({ alignment: AlignmentType.LEFT, children: [new TextRun(line)] })),
      }),
    ],
  });
}

export function boundaryDescriptionDocument(texts: DescriptionTexts, date: string): Document {
  const table = new Table({
    width: { size: 100, type: WidthType.PERCENTAGE },
    borders,
    rows: [
      new TableRow({
        children: [new TableCell({ columnSpan: 2, children: [new Paragraph({ alignment: AlignmentType.CENTER, children: [new TextRun('界址说明表')] })] })],
      }),
      textRow('界址点说明', texts.pointDesc),
      textRow('界址线说明', texts.lineDesc),
    ],
  });
  const footer = new Paragraph({
    spacing: { before: 400 },
    alignment: AlignmentType.LEFT,
    tabStops: [{ type: TabStopType.RIGHT, position: 9500 }],
    children: [new TextRun('填表人：'), new TextRun({ text: '\t填表时间：' + date })],
  });
  // Side margins of 2 cm leave the line 9638 twips wide, so the date at the 9500 tab stays on the page.
  const page = { size: { width: 11906, height: 16838 }, margin: { left: 1134, right: 1134, top: 1440, bottom: 1440 } };
  return new Document({ sections: [{ properties: { page }, children: [table, footer] }] });
}

export const documentBlob = (doc: Document): Promise<Blob> => Packer.toBlob(doc);
