// Result files as a reader meets them: LibreOffice headless turns spreadsheets and Word
// files into PDFs, and each PDF is measured as a printed page (pdfinfo, pdftotext,
// pdftoppm), so a test can tell one A4 sheet with the form on it from a spill-over,
// a turned page or a blank one.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const hasOffice = () => spawnSync('soffice', ['--version'], { stdio: 'ignore' }).status === 0;

/**
 * Converts every file in one LibreOffice run (starting it is most of the cost), with a
 * profile of its own in `outDir` so that other runs on the machine cannot block it.
 * Returns the PDFs' paths, in the order of `files`.
 */
export function toPdfs(files, outDir, timeout = 240_000) {
  const profile = 'file://' + path.join(outDir, 'office-profile');
  execFileSync('soffice', [`-env:UserInstallation=${profile}`, '--headless', '--convert-to', 'pdf', '--outdir', outDir, ...files], { stdio: 'pipe', timeout });
  return files.map((f) => {
    const pdf = path.join(outDir, path.basename(f).replace(/\.[^.]+$/, '.pdf'));
    if (!fs.existsSync(pdf)) throw new Error(`LibreOffice made no PDF of ${path.basename(f)}`);
    return pdf;
  });
}

/**
 * The PDF as a printed page: its page count, whether the first page is A4 and which way,
 * its text in reading order without white space (so a value wrapped in its cell reads
 * whole), and the share of dark pixels at 50 dpi. With `png` the first page is also kept
 * as that picture (".png" is added).
 */
export function pageFacts(pdf, png) {
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  const pages = Number(info.match(/^Pages:\s+(\d+)$/m)?.[1]);
  const [, w, h] = info.match(/Page size:\s+([\d.]+) x ([\d.]+) pts/) ?? [];
  const [short, long] = [Math.min(w, h), Math.max(w, h)].map(Math.round);
  const text = execFileSync('pdftotext', [pdf, '-'], { encoding: 'utf8' }).replace(/\s+/g, '');
  const ppm = execFileSync('pdftoppm', ['-r', '50', '-gray', '-singlefile', pdf], { maxBuffer: 1 << 24 });
  const [, pw, ph] = ppm.subarray(0, 20).toString('latin1').split(/\s+/);
  const pixels = ppm.subarray(ppm.length - Number(pw) * Number(ph));
  let dark = 0;
  for (const v of pixels) if (v < 128) dark++;
  if (png) execFileSync('pdftoppm', ['-r', '50', '-png', '-singlefile', pdf, png]);
  return {
    pages,
    a4: short === 595 && long === 842,
    orientation: Number(w) > Number(h) ? 'landscape' : 'portrait',
    text,
    dark: dark / pixels.length,
  };
}

/** A form with text on it covers more than this share of a page at 50 dpi. */
export const DARK_SHARE = 0.01;
