// The cell looks the result spreadsheets share.
import type ExcelJS from 'exceljs';

const thin = { style: 'thin' as const };
export const THIN_BORDER: Partial<ExcelJS.Borders> = { top: thin, left: thin, bottom: thin, right: thin };

export interface CellLook {
  bold?: boolean;
  /** Numbers and point names in "Times New Roman" 11. */
  latin?: boolean;
  border?: Partial<ExcelJS.Borders> | null;
  align?: 'center' | 'left';
}

export function applyCellStyle(cell: ExcelJS.Cell, look: CellLook): void {
  cell.alignment = { horizontal: look.align ?? 'center', vertical: 'middle', wrapText: true };
  if (look.border) cell.border = look.border;
  const font: Partial<ExcelJS.Font> = {};
  if (look.bold) font.bold = true;
  if (look.latin) Object.assign(font, { name: 'Times New Roman', size: 11 });
  if (Object.keys(font).length) cell.font = font;
}

/**
 * A result sheet prints (and opens in an office suite) as one A4 page turned to suit its
 * table: scaled down to fit rather than spilling its columns or rows onto more pages.
 */
export const onePageA4 = (orientation: 'portrait' | 'landscape'): Partial<ExcelJS.PageSetup> => ({
  paperSize: 9,
  orientation,
  fitToPage: true,
  fitToWidth: 1,
  fitToHeight: 1,
  horizontalCentered: true,
  margins: { left: 0.5, right: 0.5, top: 0.6, bottom: 0.6, header: 0.3, footer: 0.3 },
});

export async function workbookBytes(wb: ExcelJS.Workbook): Promise<ArrayBuffer> {
  return (await wb.xlsx.writeBuffer()) as ArrayBuffer;
}
