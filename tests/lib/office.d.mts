export function hasOffice(): boolean;
export function toPdfs(files: string[], outDir: string, timeout?: number): string[];
export interface PageFacts {
  pages: number;
  a4: boolean;
  orientation: 'portrait' | 'landscape';
  text: string;
  dark: number;
}
export function pageFacts(pdf: string, png?: string): PageFacts;
export const DARK_SHARE: number;
